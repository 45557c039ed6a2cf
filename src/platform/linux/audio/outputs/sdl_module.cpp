/*
 * Plays sound through an output that a loaded module provides, passing each call on to the
 * module's table of C functions. Sound and news come back the other way: Open hands the module
 * three static functions and the object's own address, and these lead to the callbacks stored by
 * the last Open. The module is loaded once and shared by all outputs made here.
 */
#include "audio/outputs/sdl_module.h"

#include <utility>

#include "audio/audio_format_boundary.h"
#include "audio/outputs/output_abi.h"
#include "process/module_loader.h"

namespace velmora::audio {
namespace {

// An output that lives in a module, reached through the module's C table.
// The pull crosses as a C function with this object as its context.
class ModuleOutput final : public AudioOutput {
 public:
  ModuleOutput(const velmora_output_module& module, velmora_output* output) : module_(module), output_(output) {}
  // Runs before the callbacks are destroyed, so a pull still under way while the module shuts down
  // finds them whole.
  ~ModuleOutput() override { module_.destroy(output_); }
  // The module keeps this object's address as its context, and a copy would destroy the same
  // output twice.
  ModuleOutput(const ModuleOutput&) = delete;
  ModuleOutput& operator=(const ModuleOutput&) = delete;

  bool Takes(const AudioFormat& format) const override {
    const velmora_audio_format shape = ToBoundary(format);
    return module_.takes(output_, &shape) != 0;
  }
  bool Open(const AudioFormat& format, Pull pull, Ended ended, Lost lost) override {
    // The module's own pull must have stopped before the one it calls changes.
    module_.close(output_);
    pull_ = std::move(pull);
    ended_ = std::move(ended);
    lost_ = std::move(lost);
    // The callbacks are in place by now because the module may pull before open returns. The shape
    // lasts only for this call.
    const velmora_audio_format shape = ToBoundary(format);
    return module_.open(output_, &shape, &ModuleOutput::PullFromModule, &ModuleOutput::EndedInModule,
                        &ModuleOutput::LostInModule, this) != 0;
  }
  void Halt() override { module_.halt(output_); }
  void Resume() override { module_.resume(output_); }
  void Close() override { module_.close(output_); }
  bool IsOpen() const override { return module_.is_open(output_) != 0; }
  bool Alive() override { return module_.alive(output_) != 0; }
  std::int64_t HeardFrames() override { return module_.heard_frames(output_); }
  std::size_t BufferedFrames() const override { return module_.buffered_frames(output_); }

 private:
  // Counts frames, not samples: if 1000 come back for 4096 asked, SdlOutput fills the other 3096
  // with silence and starts its ending.
  static std::size_t PullFromModule(void* context, float* interleaved, std::size_t frames) {
    return static_cast<ModuleOutput*>(context)->pull_(interleaved, frames);
  }
  static void EndedInModule(void* context) { static_cast<ModuleOutput*>(context)->ended_(); }
  static void LostInModule(void* context) { static_cast<ModuleOutput*>(context)->lost_(); }

  const velmora_output_module& module_;
  velmora_output* const output_;
  Pull pull_;
  Ended ended_;
  Lost lost_;
};

}  // namespace

std::unique_ptr<AudioOutput> MakeSdlOutput() {
  // A failed load is remembered too: later calls return nothing without trying again.
  static const auto* module = process::LoadModule<velmora_output_module>(
      {"velmora-sdl.so", VELMORA_OUTPUT_ABI_VERSION_FUNCTION, VELMORA_OUTPUT_ABI_VERSION,
       VELMORA_OUTPUT_MODULE_FUNCTION});
  if (module == nullptr) return nullptr;
  velmora_output* output = module->create();
  if (output == nullptr) return nullptr;
  return std::make_unique<ModuleOutput>(*module, output);
}

}  // namespace velmora::audio
