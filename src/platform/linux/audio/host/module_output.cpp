/*
 * Puts an audio output that lives in a loadable module behind the AudioOutput interface.
 * CreateModuleOutput gets the module's C table, has it create an output and wraps the handle.
 * Control goes down through the table; samples and events come back up through static functions,
 * which find the wrapper by its context pointer and call the callbacks kept from the last Open.
 */
#include "audio/host/module_output.h"

#include <string>
#include <utility>

#include "audio/boundary/output_abi.h"
#include "audio/common/audio_format_boundary.h"
#include "process/module_loader.h"

namespace velmora::audio {
namespace {

// An output that lives in a module, reached through the module's C table.
// The pull crosses as a C function with this object as its context.
class ModuleOutput final : public AudioOutput {
 public:
  ModuleOutput(const velmora_output_module& module, velmora_output* output) : module_(module), output_(output) {}
  // Runs before callbacks_ is destroyed, so a pull that arrives while the module is still shutting
  // down finds its target alive.
  ~ModuleOutput() override { module_.destroy(output_); }
  // The module holds this object's address as its context and the handle has one owner, so a copy
  // would destroy the output twice.
  ModuleOutput(const ModuleOutput&) = delete;
  ModuleOutput& operator=(const ModuleOutput&) = delete;

  bool Takes(const AudioFormat& format) const override {
    const velmora_audio_format shape = ToBoundary(format);
    return module_.takes(output_, &shape) != 0;
  }
  bool Open(const AudioFormat& format, Callbacks callbacks, std::string& reason) override {
    // The module's own pull must have stopped before the one it calls changes.
    module_.close(output_);
    callbacks_ = std::move(callbacks);
    const velmora_audio_format shape = ToBoundary(format);
    // The module is given plain functions plus `this`, since a C table cannot carry the callbacks'
    // own state. `ready` crosses as it is, without a function here in between.
    const velmora_output_callbacks crossing = {&ModuleOutput::PullFromModule, &ModuleOutput::EndedInModule,
                                               &ModuleOutput::LostInModule, this, callbacks_.ready};
    char why[512] = {};
    if (module_.open(output_, &shape, &crossing, why, sizeof why) != 0) return true;
    reason = why;
    return false;
  }
  void Halt() override { module_.halt(output_); }
  void Resume() override { module_.resume(output_); }
  void Close() override { module_.close(output_); }
  bool Alive() override { return module_.alive(output_) != 0; }
  std::int64_t HeardFrames() override { return module_.heard_frames(output_); }
  bool CountSettled() override { return module_.count_settled(output_) != 0; }
  std::size_t BufferedFrames() const override { return module_.buffered_frames(output_); }

 private:
  static std::size_t PullFromModule(void* context, float* interleaved, std::size_t frames, std::size_t at_least,
                                    int* ended) {
    // The end travels apart from the count: 100 frames for a request of 480 with `ended` false
    // cross as 100 and 0, so a short pull alone does not tell the module that the sound is over.
    const Pulled pulled = static_cast<ModuleOutput*>(context)->callbacks_.pull(interleaved, frames, at_least);
    *ended = pulled.ended ? 1 : 0;
    return pulled.frames;
  }
  static void EndedInModule(void* context) { static_cast<ModuleOutput*>(context)->callbacks_.ended(); }
  static void LostInModule(void* context) { static_cast<ModuleOutput*>(context)->callbacks_.lost(); }

  const velmora_output_module& module_;
  velmora_output* const output_;
  Callbacks callbacks_;
};

}  // namespace

std::unique_ptr<AudioOutput> CreateModuleOutput(const char* file_name, std::string& reason) {
  // What the module makes lives in it: it stays loaded.
  const velmora_output_module* module = process::LoadModuleOnce<velmora_output_module>(
      {file_name, VELMORA_OUTPUT_ABI_VERSION_FUNCTION, VELMORA_OUTPUT_ABI_VERSION, VELMORA_OUTPUT_MODULE_FUNCTION});
  if (module == nullptr) {
    reason = std::string("the output module ") + file_name + " is not installed";
    return nullptr;
  }
  char why[512] = {};
  velmora_output* output = module->create(why, sizeof why);
  if (output == nullptr) {
    reason = why;
    return nullptr;
  }
  return std::make_unique<ModuleOutput>(*module, output);
}

}  // namespace velmora::audio
