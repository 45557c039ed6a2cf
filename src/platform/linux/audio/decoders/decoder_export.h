#pragma once

// The C boundary of a decoder module, the same for every module: the program
// sees each decoder as an opaque handle, and nothing thrown in the module
// leaves it. A module hands its own opening function and decoder class:
//
//   velmora_decoder* Open(const char* path);  // made with Export<D>::Handle
//   D::format() -> AudioFormat, D::frames(), D::Read(float*, frames),
//   D::Seek(frame) -> bool
//
// and defines the two exported functions from Export<D, Open>::kModule.
#include <cstdint>
#include <memory>

#include "audio/audio_format_boundary.h"
#include "audio/decoders/decoder_abi.h"

namespace velmora::audio {

template <class Decoder, velmora_decoder* (*kOpen)(const char*) = nullptr>
class DecoderExport {
 public:
  static velmora_decoder* Handle(std::unique_ptr<Decoder> decoder) {
    return reinterpret_cast<velmora_decoder*>(decoder.release());
  }

 private:
  static Decoder* Of(velmora_decoder* decoder) { return reinterpret_cast<Decoder*>(decoder); }
  static const Decoder* Of(const velmora_decoder* decoder) { return reinterpret_cast<const Decoder*>(decoder); }

  static void Close(velmora_decoder* decoder) { delete Of(decoder); }

  static velmora_audio_format Format(const velmora_decoder* decoder) { return ToBoundary(Of(decoder)->format()); }

  static std::int64_t Frames(const velmora_decoder* decoder) { return Of(decoder)->frames(); }

  static std::int64_t Read(velmora_decoder* decoder, float* interleaved, std::int64_t frames) {
    if (interleaved == nullptr || frames < 0) return -1;
    try {
      return Of(decoder)->Read(interleaved, frames);
    } catch (...) {
      return -1;
    }
  }

  static int Seek(velmora_decoder* decoder, std::int64_t frame) {
    try {
      return Of(decoder)->Seek(frame) ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }

 public:
  static constexpr velmora_decoder_module kModule = {kOpen, Close, Format, Frames, Read, Seek};
};

}  // namespace velmora::audio
