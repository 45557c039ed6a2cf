#pragma once

#include <memory>
#include <string>

#include "audio/decoder.h"
#include "audio/decoders/decoder_abi.h"

namespace velmora::audio {

// Loads a decoder module (such as "velmora-ffmpeg.so") and takes its table of
// operations. Nothing when the module is missing or speaks another version.
const velmora_decoder_module* LoadDecoderModule(const char* file_name);

// Opens a file with a decoder module, behind the program's decoder interface.
// Nothing when there is no module or it cannot play the file.
std::unique_ptr<Decoder> OpenModuleDecoder(const velmora_decoder_module* module, const std::string& path);

}  // namespace velmora::audio
