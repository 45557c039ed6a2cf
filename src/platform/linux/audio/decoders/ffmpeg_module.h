#pragma once

#include <memory>
#include <string>

#include "audio/decoder.h"

namespace velmora::audio {

// Opens a file with the FFmpeg decoder module (velmora-ffmpeg.so), loaded on
// first use. Nothing when the module is missing or cannot play the file.
std::unique_ptr<Decoder> OpenFfmpegDecoder(const std::string& path);

}  // namespace velmora::audio
