#pragma once

#include <memory>

#include "audio/host/audio_output.h"

namespace velmora::audio {

// An output that plays to nobody, for machines without sound (a server, a
// container, a build machine): it takes the file's samples at the file's own
// rate on the steady clock, so that a waiting play, pause, stop and the
// position go exactly as they would with sound.
std::unique_ptr<AudioOutput> MakeSilentOutput();

}  // namespace velmora::audio
