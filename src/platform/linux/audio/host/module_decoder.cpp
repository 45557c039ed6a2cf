/*
 * Puts a decoder that lives in a loadable module behind the Decoder interface. OpenModuleDecoder
 * gets the module's C table, has it open the file and wraps the handle that comes back. From then
 * on each call goes through the table with that handle, until the wrapper's destructor closes it.
 */
#include "audio/host/module_decoder.h"

#include "audio/boundary/decoder_abi.h"
#include "audio/common/audio_format_boundary.h"
#include "process/module_loader.h"

namespace velmora::audio {
namespace {

// A decoder that lives in a module, reached through the module's C table.
class ModuleDecoder final : public Decoder {
 public:
  ModuleDecoder(const velmora_decoder_module& module, velmora_decoder* decoder) : module_(module), decoder_(decoder) {}
  ~ModuleDecoder() override { module_.close(decoder_); }
  // A copy would close the same handle a second time.
  ModuleDecoder(const ModuleDecoder&) = delete;
  ModuleDecoder& operator=(const ModuleDecoder&) = delete;

  AudioFormat format() const override { return FromBoundary(module_.format(decoder_)); }
  std::int64_t frames() const override { return module_.frames(decoder_); }
  std::int64_t Read(float* interleaved, std::int64_t frames) override {
    return module_.read(decoder_, interleaved, frames);
  }
  // The table answers with an int: anything but 0 counts as success.
  bool Seek(std::int64_t frame) override { return module_.seek(decoder_, frame) != 0; }

 private:
  const velmora_decoder_module& module_;
  velmora_decoder* const decoder_;
};

}  // namespace

std::unique_ptr<Decoder> OpenModuleDecoder(const char* file_name, const std::string& path, std::string& reason) {
  // What the module makes lives in it: it stays loaded.
  const velmora_decoder_module* module = process::LoadModuleOnce<velmora_decoder_module>(
      {file_name, VELMORA_DECODER_ABI_VERSION_FUNCTION, VELMORA_DECODER_ABI_VERSION, VELMORA_DECODER_MODULE_FUNCTION});
  if (module == nullptr) {
    reason = std::string("the decoder module ") + file_name + " is not installed";
    return nullptr;
  }
  // Zeroed, so that a module that fails without writing here leaves an empty reason, not stray
  // bytes.
  char why[512] = {};
  velmora_decoder* decoder = module->open(path.c_str(), why, sizeof why);
  if (decoder == nullptr) {
    reason = why;
    return nullptr;
  }
  return std::make_unique<ModuleDecoder>(*module, decoder);
}

}  // namespace velmora::audio
