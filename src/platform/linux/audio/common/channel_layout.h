#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/common/audio_format.h"

namespace velmora::audio {

// The speaker bits of WAV's channel mask, which FFmpeg's layouts share.
namespace speaker {
inline constexpr std::uint64_t kFrontLeft = 0x1;
inline constexpr std::uint64_t kFrontRight = 0x2;
inline constexpr std::uint64_t kFrontCenter = 0x4;
inline constexpr std::uint64_t kLowFrequency = 0x8;
inline constexpr std::uint64_t kBackLeft = 0x10;
inline constexpr std::uint64_t kBackRight = 0x20;
inline constexpr std::uint64_t kFrontLeftOfCenter = 0x40;
inline constexpr std::uint64_t kFrontRightOfCenter = 0x80;
inline constexpr std::uint64_t kBackCenter = 0x100;
inline constexpr std::uint64_t kSideLeft = 0x200;
inline constexpr std::uint64_t kSideRight = 0x400;
inline constexpr std::uint64_t kTopCenter = 0x800;
inline constexpr std::uint64_t kTopFrontLeft = 0x1000;
inline constexpr std::uint64_t kTopFrontCenter = 0x2000;
inline constexpr std::uint64_t kTopFrontRight = 0x4000;
inline constexpr std::uint64_t kTopBackLeft = 0x8000;
inline constexpr std::uint64_t kTopBackCenter = 0x10000;
inline constexpr std::uint64_t kTopBackRight = 0x20000;
// Every speaker above; a bit beyond them names no speaker we know.
inline constexpr std::uint64_t kAll = 0x3FFFF;
}  // namespace speaker

// The layout of a file that names none: the usual one for its channel count
// in WAV and FLAC (mono is the front centre; 3: FL FR FC; 4: FL FR BL BR;
// 5: + FC; 5.1; 6.1 with a back centre and sides; 7.1 with backs and sides),
// and beyond eight channels the speakers in bit order. 0 when there are more
// channels than speakers.
constexpr std::uint64_t DefaultChannelMask(int channels) {
  using namespace speaker;
  switch (channels) {
    case 1: return kFrontCenter;
    case 2: return kFrontLeft | kFrontRight;
    case 3: return kFrontLeft | kFrontRight | kFrontCenter;
    case 4: return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
    case 5: return kFrontLeft | kFrontRight | kFrontCenter | kBackLeft | kBackRight;
    case 6: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight;
    case 7: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackCenter | kSideLeft | kSideRight;
    case 8:
      return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kSideLeft | kSideRight;
    default: break;
  }
  if (channels <= 0 || channels > std::popcount(kAll)) return 0;
  return (std::uint64_t{1} << channels) - 1;
}

// The speakers of a format: its own mask when that names one speaker for
// each channel, else the default for its channel count.
constexpr std::uint64_t ChannelMask(const AudioFormat& format) {
  if (format.channel_mask != 0 && (format.channel_mask & ~speaker::kAll) == 0 &&
      std::popcount(format.channel_mask) == format.channels) {
    return format.channel_mask;
  }
  return DefaultChannelMask(format.channels);
}

// Puts channels given in a file's own speaker order into ascending bit
// order. `speakers` holds one speaker bit for each channel of the file.
class ChannelOrder {
 public:
  ChannelOrder() = default;
  // Empty (and no mask) when the speakers are no layout: a channel without
  // a single known speaker bit, or a speaker twice.
  explicit ChannelOrder(const std::vector<std::uint64_t>& speakers) {
    std::uint64_t mask = 0;
    for (const auto bit : speakers) {
      if (!std::has_single_bit(bit) || (bit & ~speaker::kAll) != 0 || (mask & bit) != 0) return;
      mask |= bit;
    }
    // A channel's place in bit order is the number of its speakers below it.
    for (std::size_t from = 0; from < speakers.size(); ++from) {
      const auto to = static_cast<std::size_t>(std::popcount(mask & (speakers[from] - 1)));
      if (source_.empty()) source_.resize(speakers.size());
      source_[to] = from;
    }
    mask_ = mask;
    for (std::size_t to = 0; to < source_.size(); ++to) {
      if (source_[to] != to) reorders_ = true;
    }
  }

  std::uint64_t mask() const { return mask_; }
  bool reorders() const { return reorders_; }

  // Reorders `frames` interleaved frames in place.
  void Apply(float* interleaved, std::size_t frames) const {
    if (!reorders_) return;
    const std::size_t channels = source_.size();
    float frame[64];
    for (std::size_t i = 0; i < frames; ++i, interleaved += channels) {
      for (std::size_t c = 0; c < channels; ++c) frame[c] = interleaved[c];
      for (std::size_t c = 0; c < channels; ++c) interleaved[c] = frame[source_[c]];
    }
  }

 private:
  std::vector<std::size_t> source_;  // for each channel in bit order, the file's channel
  std::uint64_t mask_ = 0;
  bool reorders_ = false;
};

}  // namespace velmora::audio
