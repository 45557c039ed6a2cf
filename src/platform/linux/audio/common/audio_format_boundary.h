#pragma once

#include "audio/boundary/audio_format_abi.h"
#include "audio/common/audio_format.h"

namespace velmora::audio {

// A format across a module's C boundary, either way.
inline velmora_audio_format ToBoundary(const AudioFormat& format) {
  return {format.rate, format.channels, format.channel_mask, format.fits_16_bits ? 1 : 0};
}

inline AudioFormat FromBoundary(const velmora_audio_format& format) {
  return {format.rate, format.channels, format.channel_mask, format.fits_16_bits != 0};
}

}  // namespace velmora::audio
