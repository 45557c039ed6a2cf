// Arbitrary bytes opened and decoded as a media file, by every decoder, with
// the checks that decide at open whether the bytes are sound at all.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/host/decoder.h"
#include "audio/host/mpeg_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Knowing that the bytes end the file only ever lets more through.
  const std::span<const std::uint8_t> bytes(data, size);
  if (velmora::audio::HoldsMpegFrameRun(bytes, false) && !velmora::audio::HoldsMpegFrameRun(bytes, true)) {
    __builtin_trap();
  }

  const int file = memfd_create("velmora-fuzz", MFD_CLOEXEC);
  if (file < 0) return 0;
  if (write(file, data, size) != static_cast<ssize_t>(size)) {
    close(file);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  auto opened = velmora::audio::OpenDecoder(path);
  if (opened.decoder) {
    auto& decoder = *opened.decoder;
    const auto format = decoder.format();
    std::vector<float> samples(static_cast<std::size_t>(1024 * format.channels));
    // A file that opens has sound at its start.
    std::int64_t decoded = decoder.Read(samples.data(), 1024);
    if (decoded <= 0) __builtin_trap();
    // Decode at most about a minute of sound: a header may claim days.
    for (int chunk = 1; chunk < 4096; ++chunk) {
      const auto got = decoder.Read(samples.data(), 1024);
      if (got <= 0) break;
      decoded += got;
    }
    if (decoder.Seek(decoded / 2)) decoder.Read(samples.data(), 1024);
  }
  close(file);
  return 0;
}
