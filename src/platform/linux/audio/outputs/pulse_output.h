#pragma once

#include <memory>

#include "audio/output.h"

namespace velmora::audio {

// An output connected to the PulseAudio (or PipeWire) server of this
// session; nothing when there is no server. A server that is there but does
// not answer in time keeps the output, which connects to it when it plays.
std::unique_ptr<AudioOutput> ConnectPulseOutput();

}  // namespace velmora::audio
