/*
 * Puts a module's C table of functions behind the program's Decoder interface. LoadDecoderModule
 * asks for the table by file name and expected version, OpenModuleDecoder has the module open a
 * path, and the wrapper then passes each call on together with the module's own handle.
 */
#include "audio/decoders/module_decoder.h"

#include "audio/audio_format_boundary.h"
#include "process/module_loader.h"

namespace velmora::audio {
namespace {

// A decoder that lives in a module, reached through the module's C table.
class ModuleDecoder final : public Decoder {
 public:
  ModuleDecoder(const velmora_decoder_module& module, velmora_decoder* decoder)
      : module_(module), decoder_(decoder) {}
  // The handle is owned here and goes back to the module that made it; copying is deleted so that
  // it is closed once.
  ~ModuleDecoder() override { module_.close(decoder_); }
  ModuleDecoder(const ModuleDecoder&) = delete;
  ModuleDecoder& operator=(const ModuleDecoder&) = delete;

  AudioFormat format() const override { return FromBoundary(module_.format(decoder_)); }
  std::int64_t frames() const override { return module_.frames(decoder_); }
  std::int64_t Read(float* interleaved, std::int64_t frames) override {
    return module_.read(decoder_, interleaved, frames);
  }
  bool Seek(std::int64_t frame) override { return module_.seek(decoder_, frame) != 0; }

 private:
  // Held by reference, so the table must outlive every decoder made from it.
  const velmora_decoder_module& module_;
  velmora_decoder* const decoder_;
};

}  // namespace

const velmora_decoder_module* LoadDecoderModule(const char* file_name) {
  return process::LoadModule<velmora_decoder_module>(
      {file_name, VELMORA_DECODER_ABI_VERSION_FUNCTION, VELMORA_DECODER_ABI_VERSION, VELMORA_DECODER_MODULE_FUNCTION});
}

std::unique_ptr<Decoder> OpenModuleDecoder(const velmora_decoder_module* module, const std::string& path) {
  if (module == nullptr) return nullptr;
  velmora_decoder* decoder = module->open(path.c_str());
  if (decoder == nullptr) return nullptr;
  return std::make_unique<ModuleDecoder>(*module, decoder);
}

}  // namespace velmora::audio
