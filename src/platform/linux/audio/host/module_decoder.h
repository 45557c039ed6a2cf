#pragma once

#include <memory>
#include <string>

#include "audio/host/decoder.h"

namespace velmora::audio {

// Opens a file with a decoder module (such as "velmora-ffmpeg.so"), loaded
// on first use and kept, behind the program's decoder interface. Nothing
// when the module is missing or cannot play the file; then `reason` says
// why, where the module said.
std::unique_ptr<Decoder> OpenModuleDecoder(const char* file_name, const std::string& path, std::string& reason);

}  // namespace velmora::audio
