// WAV, AIFF, FLAC, Ogg Vorbis, Opus and the other formats libsndfile reads,
// with exact frame counts, each channel in ascending speaker-bit order. MPEG
// audio it refuses: libsndfile reads that only as far as its estimate of the
// length, and libmpg123 reads it to the end. Ogg Vorbis it opens, and
// vorbisfile decodes: libsndfile lands near the frame asked after a seek in
// Vorbis, but not on it. A decoder module of its own.
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/common/channel_layout.h"
#include "audio/decoders/decoder_export.h"

namespace velmora::audio {
namespace {

using namespace speaker;

// Vorbis and Opus keep their channels in Vorbis's order.
std::vector<std::uint64_t> VorbisSpeakers(int channels) {
  switch (channels) {
    case 1: return {kFrontCenter};
    case 2: return {kFrontLeft, kFrontRight};
    case 3: return {kFrontLeft, kFrontCenter, kFrontRight};
    case 4: return {kFrontLeft, kFrontRight, kBackLeft, kBackRight};
    case 5: return {kFrontLeft, kFrontCenter, kFrontRight, kBackLeft, kBackRight};
    case 6: return {kFrontLeft, kFrontCenter, kFrontRight, kBackLeft, kBackRight, kLowFrequency};
    case 7: return {kFrontLeft, kFrontCenter, kFrontRight, kSideLeft, kSideRight, kBackCenter, kLowFrequency};
    case 8: return {kFrontLeft, kFrontCenter, kFrontRight, kSideLeft, kSideRight, kBackLeft, kBackRight, kLowFrequency};
    default: return {};
  }
}

std::uint64_t SpeakerOf(int position) {
  switch (position) {
    case SF_CHANNEL_MAP_MONO: return kFrontCenter;
    case SF_CHANNEL_MAP_LEFT: return kFrontLeft;
    case SF_CHANNEL_MAP_RIGHT: return kFrontRight;
    case SF_CHANNEL_MAP_CENTER: return kFrontCenter;
    case SF_CHANNEL_MAP_FRONT_LEFT: return kFrontLeft;
    case SF_CHANNEL_MAP_FRONT_RIGHT: return kFrontRight;
    case SF_CHANNEL_MAP_FRONT_CENTER: return kFrontCenter;
    case SF_CHANNEL_MAP_REAR_CENTER: return kBackCenter;
    case SF_CHANNEL_MAP_REAR_LEFT: return kBackLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT: return kBackRight;
    case SF_CHANNEL_MAP_LFE: return kLowFrequency;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return kFrontLeftOfCenter;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return kFrontRightOfCenter;
    case SF_CHANNEL_MAP_SIDE_LEFT: return kSideLeft;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return kSideRight;
    case SF_CHANNEL_MAP_TOP_CENTER: return kTopCenter;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return kTopFrontLeft;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return kTopFrontRight;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER: return kTopFrontCenter;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return kTopBackLeft;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return kTopBackRight;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return kTopBackCenter;
    default: return 0;  // ambisonics, and whatever a broken header holds
  }
}

// Which speaker each channel of the file is for, in the file's order: the
// channel map where the format has one (WAV's mask, AIFF's and CAF's channel
// layouts), Vorbis's order for Ogg, and otherwise WAV's and FLAC's usual
// layout for the channel count. A mono file is mono whatever it names.
ChannelOrder FileChannels(SNDFILE* file, const SF_INFO& info) {
  if (info.channels == 1) return ChannelOrder({kFrontCenter});
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
    if (ChannelOrder vorbis(VorbisSpeakers(info.channels)); vorbis.mask() != 0) return vorbis;
  }
  std::vector<int> map(static_cast<std::size_t>(info.channels));
  if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
    std::vector<std::uint64_t> speakers;
    for (const int position : map) speakers.push_back(SpeakerOf(position));
    // A map that is no layout (some readers leave it unfilled) counts as none.
    if (ChannelOrder named(speakers); named.mask() != 0) return named;
  }
  std::vector<std::uint64_t> usual;
  const std::uint64_t mask = DefaultChannelMask(info.channels);
  for (std::uint64_t bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
    if ((mask & bit) != 0) usual.push_back(bit);
  }
  return ChannelOrder(usual);
}

// Whether libsndfile decodes the encoding through 16-bit integers or fewer
// bits, which its floats then hold exactly.
bool FitsSixteenBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16: return true;
    default: return false;
  }
}

// An Ogg Vorbis stream through vorbisfile, which seeks to the sample and
// counts from the stream's first sample whatever its first granule position
// (a stream cut from a live one starts later than 0).
class VorbisStream final {
 public:
  VorbisStream() = default;
  ~VorbisStream() {
    if (open_) ov_clear(&file_);
  }
  VorbisStream(const VorbisStream&) = delete;
  VorbisStream& operator=(const VorbisStream&) = delete;

  // Only a stream of one shape throughout, of `rate` and `channels`.
  bool Open(const char* path, int rate, int channels) {
    open_ = ov_fopen(path, &file_) == 0;
    if (!open_ || ov_seekable(&file_) == 0) return false;
    for (int link = 0; link < ov_streams(&file_); ++link) {
      const vorbis_info* info = ov_info(&file_, link);
      if (info == nullptr || info->rate != rate || info->channels != channels) return false;
    }
    channels_ = channels;
    frames_ = ov_pcm_total(&file_, -1);
    return frames_ > 0;
  }

  std::int64_t frames() const { return frames_; }

  std::int64_t Read(float* interleaved, std::int64_t frames) {
    const auto channels = static_cast<std::size_t>(channels_);
    std::int64_t done = 0;
    while (done < frames) {
      float** planes = nullptr;
      int link = 0;
      const long got =
          ov_read_float(&file_, &planes, static_cast<int>(std::min<std::int64_t>(frames - done, 4096)), &link);
      if (got == OV_HOLE) continue;  // a gap in the pages: the sound goes on after it
      if (got < 0) return done > 0 ? done : -1;
      if (got == 0) break;
      float* out = interleaved + static_cast<std::size_t>(done) * channels;
      for (long i = 0; i < got; ++i) {
        for (std::size_t c = 0; c < channels; ++c) *out++ = planes[c][i];
      }
      done += got;
    }
    return done;
  }

  // vorbisfile places a frame in the stream's first page by that page's
  // granule position, which in a stream cut from a live one need not agree
  // with the samples the page holds; so the first seconds are decoded from
  // the start (a few milliseconds' work).
  bool Seek(std::int64_t frame) {
    if (frame < 0 || frame > frames_) return false;
    if (frame >= kFromStart) return ov_pcm_seek(&file_, frame) == 0;
    if (ov_pcm_seek(&file_, 0) != 0) return false;
    std::vector<float> skipped(4096 * static_cast<std::size_t>(channels_));
    for (std::int64_t left = frame; left > 0;) {
      const std::int64_t got = Read(skipped.data(), std::min<std::int64_t>(left, 4096));
      if (got <= 0) return false;
      left -= got;
    }
    return true;
  }

 private:
  static constexpr std::int64_t kFromStart = 5 * 48000;
  OggVorbis_File file_{};
  bool open_ = false;
  int channels_ = 0;
  std::int64_t frames_ = 0;
};

class SndfileDecoder final {
 public:
  SndfileDecoder(SNDFILE* file, const SF_INFO& info, ChannelOrder order)
      : file_(file), info_(info), order_(std::move(order)) {}
  ~SndfileDecoder() { sf_close(file_); }
  SndfileDecoder(const SndfileDecoder&) = delete;
  SndfileDecoder& operator=(const SndfileDecoder&) = delete;

  static std::unique_ptr<SndfileDecoder> Open(const char* path, std::string& reason);

  // Ogg Vorbis is decoded by vorbisfile, where it opens the stream.
  void DecodeVorbis(std::unique_ptr<VorbisStream> vorbis) { vorbis_ = std::move(vorbis); }

  AudioFormat format() const {
    return {info_.samplerate, info_.channels, order_.mask(), FitsSixteenBits(info_.format)};
  }
  std::int64_t frames() const { return vorbis_ ? vorbis_->frames() : info_.frames; }

  std::int64_t Read(float* interleaved, std::int64_t frames) {
    std::int64_t got = 0;
    if (vorbis_) {
      got = vorbis_->Read(interleaved, frames);
      if (got < 0) return -1;
    } else {
      got = sf_readf_float(file_, interleaved, frames);
      if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
    }
    order_.Apply(interleaved, static_cast<std::size_t>(got));
    return got;
  }

  bool Seek(std::int64_t frame) {
    if (vorbis_) return vorbis_->Seek(frame);
    return sf_seek(file_, frame, SEEK_SET) == frame;
  }

 private:
  SNDFILE* file_;
  SF_INFO info_;
  ChannelOrder order_;
  std::unique_ptr<VorbisStream> vorbis_;
};

std::unique_ptr<SndfileDecoder> SndfileDecoder::Open(const char* path, std::string& reason) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) {
    reason = std::string("libsndfile cannot read the file: ") + sf_strerror(nullptr);
    return nullptr;
  }
  const auto refuse = [file, &reason](const char* why) {
    sf_close(file);
    reason = why;
    return nullptr;
  };
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return refuse("MPEG audio, which libmpg123 reads");
  // Play nothing that is not plain sound of a sane shape.
  if (info.samplerate <= 0 || info.samplerate > 768000 || info.channels <= 0 || info.channels > 64 ||
      info.frames <= 0 || info.seekable == 0) {
    return refuse("libsndfile reads no sound of a playable shape in the file");
  }
  // More channels than there are speakers, with no map that says which is
  // which: no output could place them.
  ChannelOrder order = FileChannels(file, info);
  if (order.mask() == 0) return refuse("the file's channels name no speakers that could play them");
  // Integer sources come out as floats in -1..1.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  // A header over sound that does not decode is no sound: the file opens only
  // when its start decodes.
  constexpr sf_count_t kStart = 1024;
  std::vector<float> start(static_cast<std::size_t>(kStart * info.channels));
  if (sf_readf_float(file, start.data(), kStart) <= 0 || sf_seek(file, 0, SEEK_SET) != 0) {
    return refuse("the start of the file's sound does not decode");
  }
  auto decoder = std::make_unique<SndfileDecoder>(file, info, std::move(order));
  if (info.format == (SF_FORMAT_OGG | SF_FORMAT_VORBIS)) {
    auto vorbis = std::make_unique<VorbisStream>();
    if (!vorbis->Open(path, info.samplerate, info.channels)) {
      reason = "vorbisfile cannot read the Ogg Vorbis stream";
      return nullptr;
    }
    decoder->DecodeVorbis(std::move(vorbis));
  }
  return decoder;
}

}  // namespace
}  // namespace velmora::audio

VELMORA_EXPORT_DECODER(velmora::audio::SndfileDecoder)
