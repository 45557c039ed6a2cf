#pragma once

#include <memory>
#include <string>

#include "audio/decoder.h"

namespace velmora::audio {

// MPEG audio (MP3, MP2) through libmpg123, to the file's true end whatever
// its header says; gapless where the encoder recorded its delay and padding.
// Nothing when libmpg123 cannot read the file.
std::unique_ptr<Decoder> OpenMpg123Decoder(const std::string& path);

}  // namespace velmora::audio
