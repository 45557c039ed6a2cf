#pragma once

#include <map>
#include <string>

namespace velmora::test {

// What a player's environment needs to play through SDL's own PulseAudio
// driver instead of ours. SDL's driver leaks some of its requests to the
// server: the sanitizers' leak check is told to pass over what SDL itself
// allocated (our own output's leaks still show on SDL's other drivers).
std::map<std::string, std::string> SdlPulseAudioEnv();

}  // namespace velmora::test
