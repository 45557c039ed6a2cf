#pragma once

#include <memory>

#include "audio/output.h"

namespace velmora::audio {

// An output through SDL2, in the SDL output module (velmora-sdl.so), loaded
// on first use. Nothing when the module is missing.
std::unique_ptr<AudioOutput> MakeSdlOutput();

}  // namespace velmora::audio
