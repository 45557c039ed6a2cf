#pragma once

#include <memory>

#include "audio/output.h"

namespace velmora::audio {

// An output connected to the PulseAudio (or PipeWire) server of this
// session; nothing when no server answers.
std::unique_ptr<AudioOutput> ConnectPulseOutput();

}  // namespace velmora::audio
