#pragma once

namespace velmora::audio {

// The shape of the samples between a decoder and an output: interleaved
// 32-bit floats in -1..1.
struct AudioFormat {
  int rate = 0;      // frames a second
  int channels = 0;  // samples a frame
};

}  // namespace velmora::audio
