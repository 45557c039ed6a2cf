#pragma once

#include <memory>
#include <string>

#include "audio/host/audio_output.h"

namespace velmora::audio {

// An output that lives in a module (such as "velmora-alsa.so"), loaded on
// first use and kept, behind the program's output interface. Nothing, and
// why in `reason`, when the module is missing or its output cannot be had.
std::unique_ptr<AudioOutput> CreateModuleOutput(const char* file_name, std::string& reason);

}  // namespace velmora::audio
