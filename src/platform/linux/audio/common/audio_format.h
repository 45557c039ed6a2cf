#pragma once

#include <cstdint>

namespace velmora::audio {

// The shape of the samples between a decoder and an output: interleaved
// 32-bit floats in -1..1.
struct AudioFormat {
  int rate = 0;      // frames a second
  int channels = 0;  // samples a frame
  // Which speaker each channel is for, as the speaker bits of WAV's channel
  // mask (front left 0x1, front right 0x2, front centre 0x4, LFE 0x8, back
  // left 0x10, back right 0x20, ..., side left 0x200, side right 0x400),
  // which are also FFmpeg's. The channels come in ascending bit order. 0: the
  // file says nothing, and the usual layout for the channel count applies.
  std::uint64_t channel_mask = 0;
  // Whether 16-bit integers carry the samples as well as the file does: it
  // holds 16 bits a sample or fewer, or it is MP3, whose decoded sound players
  // carry in 16 bits. An output may then take them at half the bytes.
  bool fits_16_bits = false;
};

}  // namespace velmora::audio
