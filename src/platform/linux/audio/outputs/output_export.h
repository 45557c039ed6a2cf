#pragma once

// The C boundary of an output module, the same for every module: the program
// sees each output as an opaque handle, and nothing thrown in the module
// leaves it. A module writes one class, keeps it to itself, and exports it
// with VELMORA_EXPORT_OUTPUT(Class). The class has:
//
//   static std::unique_ptr<Class> Create(std::string& reason);
//       nothing, and why, when the output cannot be had at all
//   bool Takes(const AudioFormat& format) const;
//   bool Open(const AudioFormat& format, const OutputCallbacks& callbacks, std::string& reason);
//   void Halt();  void Resume();  void Close();
//   bool Alive();
//   std::int64_t HeardFrames();
//   bool CountSettled();
//   std::size_t BufferedFrames() const;
//
// with the meanings that output_abi.h gives the table's functions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/boundary/output_abi.h"
#include "audio/common/audio_format_boundary.h"
#include "audio/common/reason_boundary.h"

namespace velmora::audio {

// The program's callbacks, as an open output calls them.
class OutputCallbacks {
 public:
  OutputCallbacks() = default;
  explicit OutputCallbacks(const velmora_output_callbacks& callbacks) : callbacks_(callbacks) {}
  // What a pull filled, and whether the sound ends with it.
  struct Pulled {
    std::size_t frames = 0;
    bool ended = false;
  };
  Pulled Pull(float* interleaved, std::size_t frames, std::size_t at_least) const {
    int ended = 0;
    const std::size_t filled = callbacks_.pull(callbacks_.context, interleaved, frames, at_least, &ended);
    return {filled, ended != 0};
  }
  // Readable once more is ready for a pull that came up short; -1: none.
  int ready() const { return callbacks_.pull != nullptr ? callbacks_.ready : -1; }
  void Ended() const { callbacks_.ended(callbacks_.context); }
  void Lost() const { callbacks_.lost(callbacks_.context); }

 private:
  velmora_output_callbacks callbacks_{};
};

template <class Output>
class OutputExport {
 private:
  static Output* Of(velmora_output* output) { return reinterpret_cast<Output*>(output); }
  static const Output* Of(const velmora_output* output) { return reinterpret_cast<const Output*>(output); }

  static velmora_output* Create(char* reason, std::size_t reason_size) {
    std::string why;
    try {
      if (auto output = Output::Create(why)) return reinterpret_cast<velmora_output*>(output.release());
    } catch (const std::exception& error) {
      why = error.what();
    } catch (...) {
      why = "the output failed to start";
    }
    WriteReason(why, reason, reason_size);
    return nullptr;
  }
  static void Destroy(velmora_output* output) { delete Of(output); }
  static int Takes(const velmora_output* output, const velmora_audio_format* format) {
    try {
      return Of(output)->Takes(FromBoundary(*format)) ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }
  static int Open(velmora_output* output, const velmora_audio_format* format, const velmora_output_callbacks* callbacks,
                  char* reason, std::size_t reason_size) {
    std::string why;
    try {
      if (Of(output)->Open(FromBoundary(*format), OutputCallbacks(*callbacks), why)) return 1;
    } catch (const std::exception& error) {
      why = error.what();
    } catch (...) {
      why = "the output failed to open";
    }
    WriteReason(why, reason, reason_size);
    return 0;
  }
  static void Halt(velmora_output* output) {
    Guard([output] { Of(output)->Halt(); });
  }
  static void Resume(velmora_output* output) {
    Guard([output] { Of(output)->Resume(); });
  }
  static void Close(velmora_output* output) {
    Guard([output] { Of(output)->Close(); });
  }
  static int Alive(velmora_output* output) {
    try {
      return Of(output)->Alive() ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }
  static std::int64_t HeardFrames(velmora_output* output) {
    try {
      return Of(output)->HeardFrames();
    } catch (...) {
      return 0;
    }
  }
  static int CountSettled(velmora_output* output) {
    try {
      return Of(output)->CountSettled() ? 1 : 0;
    } catch (...) {
      return 1;
    }
  }
  static std::size_t BufferedFrames(const velmora_output* output) { return Of(output)->BufferedFrames(); }

  template <class Action>
  static void Guard(Action action) {
    try {
      action();
    } catch (...) {
    }
  }

 public:
  static constexpr velmora_output_module kModule = {Create, Destroy, Takes,       Open,         Halt,          Resume,
                                                    Close,  Alive,   HeardFrames, CountSettled, BufferedFrames};
};

}  // namespace velmora::audio

// Defines the module's two exported functions for its output class.
#define VELMORA_EXPORT_OUTPUT(Class)                                                               \
  extern "C" std::uint32_t velmora_output_abi_version(void) { return VELMORA_OUTPUT_ABI_VERSION; } \
  extern "C" const velmora_output_module* velmora_get_output_module(void) {                        \
    return &::velmora::audio::OutputExport<Class>::kModule;                                        \
  }
