#pragma once

#include "audio/audio_format.h"
#include "audio/audio_format_abi.h"

namespace velmora::audio {

// A format across a module's C boundary, either way. Modules carry floats
// only: whether 16 bits would do stays on the program's side.
inline velmora_audio_format ToBoundary(const AudioFormat& format) {
  return {format.rate, format.channels, format.channel_mask};
}

inline AudioFormat FromBoundary(const velmora_audio_format& format) {
  return {format.rate, format.channels, format.channel_mask};
}

}  // namespace velmora::audio
