#include "audio/host/mpeg_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::audio {
namespace {

// The largest frame: layer II of MPEG-2 at 160 kbit/s and 8 kHz, padded.
constexpr std::size_t kLargestFrame = 2881;

struct FrameHeader {
  int version = 0;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG 2.5
  int layer = 0;    // 1, 2 or 3
  int rate = 0;
  bool mono = false;
  std::size_t length = 0;  // bytes, header included

  bool Agrees(const FrameHeader& other) const {
    return version == other.version && layer == other.layer && rate == other.rate && mono == other.mono;
  }
};

// Reads the frame header at `at`; nothing when the four bytes there are none.
// Free-format streams (no bit rate in the header) are not recognized.
std::optional<FrameHeader> ReadHeader(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return std::nullopt;
  const std::uint32_t h = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                          std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
  const int version = static_cast<int>(h >> 19 & 3);
  const int layer_bits = static_cast<int>(h >> 17 & 3);
  const int bitrate_index = static_cast<int>(h >> 12 & 15);
  const int rate_index = static_cast<int>(h >> 10 & 3);
  if ((h >> 21) != 0x7FF || version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3 || (h & 3) == 2) {
    return std::nullopt;
  }
  static constexpr int kKbps[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                           {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                           {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                          {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                           {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                           {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  FrameHeader header;
  header.version = version;
  header.layer = 4 - layer_bits;
  header.rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  header.mono = (h >> 6 & 3) == 3;
  const int bitrate = 1000 * kKbps[version == 3 ? 0 : 1][header.layer - 1][bitrate_index];
  const int padding = static_cast<int>(h >> 9 & 1);
  int length = 0;
  if (header.layer == 1) {
    length = (12 * bitrate / header.rate + padding) * 4;
  } else if (header.layer == 3 && version != 3) {
    length = 72 * bitrate / header.rate + padding;
  } else {
    length = 144 * bitrate / header.rate + padding;
  }
  header.length = static_cast<std::size_t>(length);
  return header;
}

// The bytes at the end of a file that may follow the last frame: an ID3v1
// tag, an APE tag, Lyrics3.
bool IsTrailer(std::span<const std::uint8_t> rest) {
  const auto starts = [rest](std::string_view word) {
    return rest.size() >= word.size() && std::equal(word.begin(), word.end(), rest.begin());
  };
  return starts("TAG") || starts("APETAGEX") || starts("LYRICSBEGIN");
}

bool RunStartsAt(std::span<const std::uint8_t> bytes, std::size_t at, bool ends_file) {
  const auto first = ReadHeader(bytes, at);
  if (!first) return false;
  int frames = 0;
  for (std::size_t next = at;;) {
    const auto header = ReadHeader(bytes, next);
    if (!header || !header->Agrees(*first)) {
      // A short run counts only where the file ends after it.
      return ends_file && frames >= 1 && next <= bytes.size() &&
             (next == bytes.size() || IsTrailer(bytes.subspan(next)));
    }
    if (++frames == kMpegRunFrames) return true;
    next += header->length;
    if (next > bytes.size()) return false;
  }
}

}  // namespace

bool HoldsMpegFrameRun(std::span<const std::uint8_t> bytes, bool ends_file, bool from_first_byte) {
  const std::size_t search = from_first_byte ? 1 : kMpegSearchBytes;
  for (std::size_t at = 0; at < search && at + 4 <= bytes.size(); ++at) {
    if (bytes[at] == 0xFF && RunStartsAt(bytes, at, ends_file)) return true;
  }
  return false;
}

bool FileStartsWithMpegFrames(const std::string& path, bool from_first_byte) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  struct stat info {};
  const auto size = ::fstat(file, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  // Past the ID3v2 tags: "ID3", version, flags, then the size as four 7-bit
  // bytes, not counting the 10-byte header nor the footer the flags announce.
  std::uint64_t start = 0;
  std::uint8_t tag[10];
  while (::pread(file, tag, sizeof tag, static_cast<off_t>(start)) == sizeof tag && tag[0] == 'I' && tag[1] == 'D' &&
         tag[2] == '3' && ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) == 0) {
    start += 10 + (std::uint64_t{tag[6]} << 21 | std::uint64_t{tag[7]} << 14 | std::uint64_t{tag[8]} << 7 | tag[9]) +
             ((tag[5] & 0x10) != 0 ? 10 : 0);
  }
  std::vector<std::uint8_t> bytes((from_first_byte ? 0 : kMpegSearchBytes) + kMpegRunFrames * kLargestFrame);
  const ssize_t got = start < size ? ::pread(file, bytes.data(), bytes.size(), static_cast<off_t>(start)) : 0;
  ::close(file);
  if (got <= 0) return false;
  bytes.resize(static_cast<std::size_t>(got));
  return HoldsMpegFrameRun(bytes, start + static_cast<std::uint64_t>(got) >= size, from_first_byte);
}

}  // namespace velmora::audio
