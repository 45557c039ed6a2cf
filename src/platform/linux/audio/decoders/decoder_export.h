#pragma once

// The C boundary of a decoder module, the same for every module: the program
// sees each decoder as an opaque handle, and nothing thrown in the module
// leaves it. A module writes one class, keeps it to itself, and exports it
// with VELMORA_EXPORT_DECODER(Class). The class has:
//
//   static std::unique_ptr<Class> Open(const char* path, std::string& reason);
//       nothing, and where it knows why, when it cannot play the file
//   AudioFormat format() const;
//   std::int64_t frames() const;
//   std::int64_t Read(float* interleaved, std::int64_t frames);
//   bool Seek(std::int64_t frame);
//
// with the meanings that decoder_abi.h gives the table's functions.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "audio/boundary/decoder_abi.h"
#include "audio/common/audio_format_boundary.h"
#include "audio/common/reason_boundary.h"

namespace velmora::audio {

template <class Decoder>
class DecoderExport {
 private:
  static Decoder* Of(velmora_decoder* decoder) { return reinterpret_cast<Decoder*>(decoder); }
  static const Decoder* Of(const velmora_decoder* decoder) { return reinterpret_cast<const Decoder*>(decoder); }

  static velmora_decoder* Open(const char* path, char* reason, std::size_t reason_size) {
    std::string why;
    try {
      if (auto decoder = Decoder::Open(path, why)) return reinterpret_cast<velmora_decoder*>(decoder.release());
    } catch (const std::exception& error) {
      why = error.what();
    } catch (...) {
      why = "the decoder failed";
    }
    WriteReason(why, reason, reason_size);
    return nullptr;
  }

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
  static constexpr velmora_decoder_module kModule = {Open, Close, Format, Frames, Read, Seek};
};

}  // namespace velmora::audio

// Defines the module's two exported functions for its decoder class.
#define VELMORA_EXPORT_DECODER(Class)                                                                \
  extern "C" std::uint32_t velmora_decoder_abi_version(void) { return VELMORA_DECODER_ABI_VERSION; } \
  extern "C" const velmora_decoder_module* velmora_get_decoder_module(void) {                        \
    return &::velmora::audio::DecoderExport<Class>::kModule;                                         \
  }
