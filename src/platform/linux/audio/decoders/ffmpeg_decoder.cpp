// The decoder for what libsndfile cannot read: AAC and M4A, WMA, ALAC, the
// sound of video files. Built as a module of its own that the player loads
// only when a file needs it, so that common formats never pay for FFmpeg.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/boundary/decoder_abi.h"
#include "audio/common/channel_layout.h"
#include "audio/decoders/decoder_export.h"

namespace velmora::audio {
namespace {

// How sure FFmpeg must be, from the content alone, of what a file holds. An
// MP3 whose frames begin after some junk scores 25; random bytes score 5 at
// most, whatever their name says.
constexpr int kContentScore = AVPROBE_SCORE_EXTENSION / 2;

// Only files, opened as files: no other protocol, nor any device.
AVDictionary* FileOnly() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  return options;
}

// The speakers of a layout that have a bit in WAV's mask; 0 when the layout
// names none, or names a channel twice or one that is no speaker.
std::uint64_t KnownSpeakers(const AVChannelLayout& layout) {
  if (layout.order == AV_CHANNEL_ORDER_NATIVE) return layout.u.mask & speaker::kAll;
  if (layout.order != AV_CHANNEL_ORDER_CUSTOM) return 0;
  std::uint64_t all = 0;
  for (int i = 0; i < layout.nb_channels; ++i) {
    const AVChannel channel = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i));
    if (channel < 0 || channel >= 64 || (all & (std::uint64_t{1} << channel)) != 0) return 0;
    all |= std::uint64_t{1} << channel;
  }
  return all & speaker::kAll;
}

class FfmpegDecoder {
 public:
  ~FfmpegDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&resampler_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    avio_closep(&file_);
  }

  // A file opens only when its first stretch decodes cleanly, checked on a
  // decoder of its own that hides no damage; playback then starts afresh on
  // one that passes damage over as players do.
  static std::unique_ptr<FfmpegDecoder> Open(const char* path, std::string& reason) {
    av_log_set_level(AV_LOG_QUIET);
    {
      FfmpegDecoder check;
      if (!check.OpenFile(path, true) || !check.StartDecodes()) {
        reason = "FFmpeg finds no sound in the file that it can decode";
        return nullptr;
      }
    }
    auto decoder = std::make_unique<FfmpegDecoder>();
    if (!decoder->OpenFile(path, false) || !decoder->FindOrigin()) {
      reason = "FFmpeg cannot open the file";
      return nullptr;
    }
    return decoder;
  }

  // With `strict`, the decoder reports damage that it would otherwise hide,
  // and counts it in decode_errors_.
  bool OpenFile(const char* path, bool strict) {
    // The name is a file's, whatever it looks like: "Live:Track.m4a",
    // "http:x.m4a" and "pipe:1" are files in the current folder.
    const std::string url = std::string("file:") + path;
    AVDictionary* options = FileOnly();
    const int io = avio_open2(&file_, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (io < 0) return false;
    // What the file holds is told by its content, never by its name.
    const AVInputFormat* input = nullptr;
    if (av_probe_input_buffer2(file_, &input, "", nullptr, 0, 0) < kContentScore || input == nullptr) return false;
    format_ = avformat_alloc_context();
    if (format_ == nullptr) return false;
    format_->pb = file_;
    options = FileOnly();
    const int opened = avformat_open_input(&format_, url.c_str(), input, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    if (avformat_find_stream_info(format_, nullptr) < 0) return false;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return false;
    const AVStream* stream = format_->streams[stream_];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return false;
    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr || avcodec_parameters_to_context(codec_, stream->codecpar) < 0) return false;
    // With the packets' time base the decoder moves a frame's timestamp past
    // the priming it drops (an MP4 edit list, Opus's pre-skip in Matroska).
    codec_->pkt_timebase = stream->time_base;
    if (strict) codec_->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK;
    if (avcodec_open2(codec_, codec, nullptr) < 0) return false;

    const int channels = codec_->ch_layout.nb_channels;
    if (codec_->sample_rate <= 0 || codec_->sample_rate > 768000 || channels <= 0 || channels > 64) return false;
    // The file's speakers come out in ascending bit order. Speakers that
    // WAV's mask has no bit for (wide, surround direct, a second LFE) are
    // mixed into the others; a file that names no layout has the usual one
    // for its channel count.
    AVChannelLayout in_layout{};
    AVChannelLayout out_layout{};
    std::uint64_t mask = KnownSpeakers(codec_->ch_layout);
    if (mask != 0) {
      av_channel_layout_copy(&in_layout, &codec_->ch_layout);
    } else {
      mask = DefaultChannelMask(channels);
      if (mask == 0) return false;
      av_channel_layout_from_mask(&in_layout, mask);
    }
    av_channel_layout_from_mask(&out_layout, mask);
    format_info_ = {codec_->sample_rate, out_layout.nb_channels, mask};
    const int made = swr_alloc_set_opts2(&resampler_, &out_layout, AV_SAMPLE_FMT_FLT, format_info_.rate, &in_layout,
                                         codec_->sample_fmt, codec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (made < 0 || swr_init(resampler_) < 0) return false;

    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      frames_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, format_info_.rate});
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
      frames_ = av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, format_info_.rate});
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    return frames_ > 0 && packet_ != nullptr && frame_ != nullptr;
  }

  // Whether the first stretch of the file decodes to sound without a single
  // error. Random bytes that a demuxer took for frames fail here.
  bool StartDecodes() {
    const std::int64_t stretch = std::max(1, format_info_.rate / 5);
    std::vector<float> samples(static_cast<std::size_t>(stretch) * static_cast<std::size_t>(format_info_.channels));
    return Read(samples.data(), stretch) > 0 && decode_errors_ == 0;
  }

  AudioFormat format() const { return format_info_; }
  std::int64_t frames() const { return frames_; }

  std::int64_t Read(float* interleaved, std::int64_t frames) {
    const auto channels = static_cast<std::size_t>(format_info_.channels);
    // Where the container gives the sound's exact end, the padding after it
    // is not played.
    if (end_ > 0) frames = std::clamp<std::int64_t>(end_ - read_frame_, 0, frames);
    std::int64_t done = 0;
    while (done < frames) {
      if (pending_used_ < pending_.size()) {
        const auto available = (pending_.size() - pending_used_) / channels;
        const auto take = std::min<std::size_t>(available, static_cast<std::size_t>(frames - done));
        std::memcpy(interleaved + static_cast<std::size_t>(done) * channels, pending_.data() + pending_used_,
                    take * channels * sizeof(float));
        pending_used_ += take * channels;
        done += static_cast<std::int64_t>(take);
        continue;
      }
      const int decoded = DecodeNext();
      if (decoded < 0) {
        if (done == 0) return -1;
        break;
      }
      if (decoded == 0) break;
    }
    read_frame_ += done;
    return done;
  }

  // Frames count from the first sample that the file decodes to, whatever
  // the container's timestamps: the demuxer is moved to a little before the
  // frame asked, and the decoder runs from there up to it, so that the
  // codec's state there is what it is when played through.
  bool Seek(std::int64_t frame) {
    if (frame < 0) return false;
    seek_target_ = frame;
    read_frame_ = frame;
    preroll_ = BasePreroll();
    return Reposition();
  }

  // Decodes up to the file's first sound, which stays to be read: its
  // timestamp is frame 0, and its length tells where the frames that
  // follow begin.
  bool FindOrigin() {
    const AVStream* stream = format_->streams[stream_];
    // An MP4 gives the length of its edit, without the codec's padding.
    if (std::strstr(format_->iformat->name, "mp4") != nullptr && stream->duration > 0) end_ = frames_;
    if (DecodeNext() <= 0) return false;
    first_frames_ = static_cast<std::int64_t>(pending_.size()) / format_info_.channels;
    return true;
  }

 private:
  std::int64_t ToFrames(std::int64_t timestamp) const {
    return av_rescale_q(timestamp, format_->streams[stream_]->time_base, AVRational{1, format_info_.rate});
  }

  // How far before the frame asked decoding starts: enough for any codec's
  // overlap and bit reservoir, and what the codec asks for itself (80 ms for
  // Opus).
  std::int64_t BasePreroll() const {
    const AVCodecParameters* codec = format_->streams[stream_]->codecpar;
    return format_info_.rate / 5 + std::max(0, codec->seek_preroll);
  }

  // Moves the demuxer to before seek_target_ by preroll_, or to the start.
  bool Reposition() {
    const std::int64_t from = seek_target_ - preroll_;
    from_start_ = from <= 0;
    if (!from_start_) {
      const auto timestamp =
          av_rescale_q(from + origin_, AVRational{1, format_info_.rate}, format_->streams[stream_]->time_base);
      from_start_ = av_seek_frame(format_, stream_, timestamp, AVSEEK_FLAG_BACKWARD) < 0;
    }
    // The start is the first packet, which may come before frame 0: an
    // MP4's priming, Opus's pre-skip.
    if (from_start_) {
      const bool moved = (first_packet_ != AV_NOPTS_VALUE &&
                          av_seek_frame(format_, stream_, first_packet_, AVSEEK_FLAG_BACKWARD) >= 0) ||
                         av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
      if (!moved) return false;
    }
    counting_ = false;
    next_frame_ = 0;
    avcodec_flush_buffers(codec_);
    swr_close(resampler_);
    if (swr_init(resampler_) < 0) return false;
    pending_.clear();
    pending_used_ = 0;
    at_end_ = false;
    draining_ = false;
    return true;
  }

  // Decodes the next frame into pending_. 1: more samples, 0: the end, -1: an error.
  int DecodeNext() {
    while (!at_end_) {
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received == 0) {
        const bool overshot = Convert();
        av_frame_unref(frame_);
        if (overshot) {
          // The demuxer landed after the frame asked: again from further
          // back, at last from the start.
          preroll_ *= 4;
          if (!Reposition()) return -1;
          continue;
        }
        if (pending_used_ < pending_.size()) return 1;
        continue;
      }
      if (received == AVERROR_EOF) {
        at_end_ = true;
        break;
      }
      if (received != AVERROR(EAGAIN)) {
        ++decode_errors_;
        return -1;
      }
      if (draining_) {
        at_end_ = true;
        break;
      }
      const int read = av_read_frame(format_, packet_);
      if (read == AVERROR_EOF) {
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (read < 0) return -1;
      if (packet_->stream_index == stream_) {
        if (first_packet_ == AV_NOPTS_VALUE)
          first_packet_ = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        // A damaged packet is passed over as players do; the stream goes on.
        const int sent = avcodec_send_packet(codec_, packet_);
        if (sent < 0 && sent != AVERROR(EAGAIN)) ++decode_errors_;
      }
      av_packet_unref(packet_);
    }
    return 0;
  }

  // Where a frame of `frames` with `timestamp` begins. A timestamp coarser
  // than a sample (Matroska's are in milliseconds) is put on the grid of
  // whole codec frames that follow the first, where it is within a tick of
  // one.
  std::int64_t Place(std::int64_t timestamp, std::int64_t frames) const {
    const std::int64_t start = ToFrames(timestamp) - origin_;
    const AVRational base = format_->streams[stream_]->time_base;
    const std::int64_t tick = av_rescale_q(1, base, AVRational{1, format_info_.rate});
    if (tick <= 1 || frames <= 0) return start;
    const std::int64_t whole = start - first_frames_;
    const std::int64_t nearest =
        first_frames_ + (whole >= 0 ? (whole + frames / 2) / frames : -((-whole + frames / 2) / frames)) * frames;
    return std::abs(nearest - start) <= tick ? nearest : start;
  }

  // Converts the frame just decoded into pending_, less what lies before a
  // frame being sought. True when the frame begins after that frame.
  bool Convert() {
    const auto channels = static_cast<std::size_t>(format_info_.channels);
    const int capacity = swr_get_out_samples(resampler_, frame_->nb_samples);
    pending_.clear();
    pending_used_ = 0;
    if (capacity <= 0) return false;
    pending_.assign(static_cast<std::size_t>(capacity) * channels, 0.0f);
    auto* out = reinterpret_cast<std::uint8_t*>(pending_.data());
    const int converted = swr_convert(resampler_, &out, capacity,
                                      const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples);
    pending_.resize(converted > 0 ? static_cast<std::size_t>(converted) * channels : 0);
    if (converted <= 0) return false;
    const std::int64_t timestamp = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
    if (!origin_known_) {
      // The file's first sound is frame 0.
      origin_known_ = true;
      const std::int64_t first = format_->streams[stream_]->start_time;
      if (timestamp != AV_NOPTS_VALUE) {
        origin_ = ToFrames(timestamp);
      } else if (first != AV_NOPTS_VALUE) {
        origin_ = ToFrames(first);
      }
    }
    // Frames are counted on from the start, or from the first frame after a
    // seek that a timestamp places; those before it go by uncounted.
    // From the file's first packet, the frames before frame 0 are placed by
    // their timestamps too: the decoder drops priming only where the
    // demuxer says so, which not every one repeats after a seek.
    std::int64_t start = next_frame_;
    if (!counting_) {
      if (timestamp != AV_NOPTS_VALUE) {
        start = Place(timestamp, converted);
      } else if (!from_start_) {
        pending_used_ = pending_.size();
        return false;
      }
      counting_ = true;
    }
    next_frame_ = start + converted;
    if (seek_target_ < 0) return false;
    if (start > seek_target_ && !from_start_) {
      pending_used_ = pending_.size();
      return true;
    }
    const std::int64_t drop = std::clamp<std::int64_t>(seek_target_ - start, 0, converted);
    pending_used_ = static_cast<std::size_t>(drop) * channels;
    if (drop < converted) seek_target_ = -1;
    return false;
  }

  AVIOContext* file_ = nullptr;  // ours: FFmpeg reads through it, but leaves closing it to us
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  AudioFormat format_info_;
  std::int64_t frames_ = 0;
  std::vector<float> pending_;
  std::size_t pending_used_ = 0;
  bool draining_ = false;
  bool at_end_ = false;
  // Frame 0 is the first sample decoded from the start; origin_ is its
  // timestamp in frames of the stream's rate, first_frames_ the length of
  // its codec frame.
  std::int64_t origin_ = 0;
  bool origin_known_ = false;
  std::int64_t first_frames_ = 0;
  // The timestamp of the file's first packet.
  std::int64_t first_packet_ = AV_NOPTS_VALUE;
  // Where the next decoded frame begins, while that is known: not after a
  // seek until a frame with a timestamp.
  std::int64_t next_frame_ = 0;
  bool counting_ = true;
  // The frame that Read() gives next, and where the sound ends when the
  // container says so exactly (else 0).
  std::int64_t read_frame_ = 0;
  std::int64_t end_ = 0;
  // The frame Seek() asked for while it is not reached yet, else -1; how far
  // before it decoding starts; whether from the file's first packet.
  std::int64_t seek_target_ = -1;
  std::int64_t preroll_ = 0;
  bool from_start_ = false;
  int decode_errors_ = 0;
};

}  // namespace
}  // namespace velmora::audio

// The module's C boundary, shared with the other decoder modules.
VELMORA_EXPORT_DECODER(velmora::audio::FfmpegDecoder)
