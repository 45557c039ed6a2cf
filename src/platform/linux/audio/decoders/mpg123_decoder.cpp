// MPEG audio (MP3, MP2) through libmpg123, to the file's true end whatever
// its header says; gapless where the encoder recorded its delay and padding.
// A decoder module of its own.
#include <mpg123.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/common/channel_layout.h"
#include "audio/decoders/decoder_export.h"

namespace velmora::audio {
namespace {

// libmpg123 reads a frame's header and then its body, each with a read of
// its own; through a buffer a minute of music takes a hundred reads or so
// rather than thousands.
constexpr std::size_t kReadBuffer = 16 * 1024;

mpg123_ssize_t ReadFile(void* file, void* bytes, std::size_t count) {
  const std::size_t got = std::fread(bytes, 1, count, static_cast<std::FILE*>(file));
  if (got == 0 && std::ferror(static_cast<std::FILE*>(file)) != 0) return -1;
  return static_cast<mpg123_ssize_t>(got);
}

off_t SeekFile(void* file, off_t offset, int whence) {
  if (fseeko(static_cast<std::FILE*>(file), offset, whence) != 0) return -1;
  return ftello(static_cast<std::FILE*>(file));
}

class Mpg123Decoder final {
 public:
  explicit Mpg123Decoder(mpg123_handle* handle) : handle_(handle) {}
  ~Mpg123Decoder() {
    mpg123_close(handle_);
    mpg123_delete(handle_);
    if (file_ != nullptr) std::fclose(file_);
  }
  Mpg123Decoder(const Mpg123Decoder&) = delete;
  Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

  static std::unique_ptr<Mpg123Decoder> Open(const char* path, std::string& reason);

  // Reads up to the first frame: false when there is none.
  bool OpenFile(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    // The C library takes a buffer's size only along with the buffer.
    if (file_ == nullptr || std::setvbuf(file_, read_buffer_.get(), _IOFBF, kReadBuffer) != 0) return false;
    if (mpg123_replace_reader_handle(handle_, &ReadFile, &SeekFile, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle_, file_) != MPG123_OK) {
      return false;
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) return false;
    if (rate <= 0 || (channels != 1 && channels != 2) || encoding != MPG123_ENC_FLOAT_32) return false;
    format_ = {static_cast<int>(rate), channels, DefaultChannelMask(channels), true};
    // Exact with a Xing or Info header; otherwise an estimate from the file's
    // size, which the player corrects once it reaches the end.
    frames_ = mpg123_length(handle_);
    return frames_ > 0 && DecodesSound();
  }

  AudioFormat format() const { return format_; }
  std::int64_t frames() const { return frames_; }

  std::int64_t Read(float* interleaved, std::int64_t frames) {
    const auto frame_bytes = sizeof(float) * static_cast<std::size_t>(format_.channels);
    auto* out = reinterpret_cast<unsigned char*>(interleaved);
    const std::size_t wanted = static_cast<std::size_t>(frames) * frame_bytes;
    std::size_t filled = 0;
    while (filled < wanted && !ended_) {
      std::size_t done = 0;
      const int result = mpg123_read(handle_, out + filled, wanted - filled, &done);
      filled += done;
      if (result == MPG123_OK) continue;
      if (result == MPG123_NEW_FORMAT && SameFormat()) continue;
      // The end, a stream that changes its shape, or damage past resyncing:
      // what was decoded is the sound.
      ended_ = true;
      if (result != MPG123_DONE && result != MPG123_NEW_FORMAT && filled == 0) return -1;
    }
    return static_cast<std::int64_t>(filled / frame_bytes);
  }

  bool Seek(std::int64_t frame) {
    ended_ = false;
    return mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET) == static_cast<off_t>(frame);
  }

 private:
  // Whether any of its frames decodes: a header that names a length says
  // nothing of the frames behind it, which may all be damaged past
  // resyncing. Decodes up to the first samples, then goes back to the start.
  bool DecodesSound() {
    std::vector<float> probe(kProbeFrames * static_cast<std::size_t>(format_.channels));
    return Read(probe.data(), kProbeFrames) > 0 && Seek(0);
  }

  // An MPEG audio frame's worth of samples.
  static constexpr std::int64_t kProbeFrames = 1152;

  bool SameFormat() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    return mpg123_getformat(handle_, &rate, &channels, &encoding) == MPG123_OK && rate == format_.rate &&
           channels == format_.channels && encoding == MPG123_ENC_FLOAT_32;
  }

  mpg123_handle* const handle_;
  std::unique_ptr<char[]> read_buffer_ = std::make_unique<char[]>(kReadBuffer);
  std::FILE* file_ = nullptr;
  AudioFormat format_;
  std::int64_t frames_ = 0;
  bool ended_ = false;
};

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::Open(const char* path, std::string& reason) {
  static const bool ready = mpg123_init() == MPG123_OK;
  if (!ready) {
    reason = "libmpg123 does not start";
    return nullptr;
  }
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  if (handle == nullptr) {
    reason = "libmpg123 does not start";
    return nullptr;
  }
  auto decoder = std::make_unique<Mpg123Decoder>(handle);
  // Float samples at the file's own rate and channel count; nothing printed.
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
  mpg123_format_none(handle);
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) {
    mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (!decoder->OpenFile(path)) {
    reason = std::string("libmpg123 finds no MPEG audio frame it can decode: ") + mpg123_strerror(handle);
    return nullptr;
  }
  return decoder;
}

}  // namespace
}  // namespace velmora::audio

VELMORA_EXPORT_DECODER(velmora::audio::Mpg123Decoder)
