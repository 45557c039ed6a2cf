/*
 * Hands each file to one decoder module that all calls share.
 */
#include "audio/decoders/ffmpeg_module.h"

#include "audio/decoders/module_decoder.h"

namespace velmora::audio {

std::unique_ptr<Decoder> OpenFfmpegDecoder(const std::string& path) {
  // Runs once, even when first calls race; a failed load is kept too, not retried.
  static const velmora_decoder_module* const module = LoadDecoderModule("velmora-ffmpeg.so");
  return OpenModuleDecoder(module, path);
}

}  // namespace velmora::audio
