#pragma once

#include <map>
#include <string>

#include "sound_server.h"

namespace velmora::test {

// The roads a player's sound may take to a private server's sink, each as
// the player's environment sets it up:
//   kPulseAudio  our PulseAudio output, straight to the server;
//   kAlsa        our ALSA output on ALSA's default device, which the
//                player's own ~/.asoundrc makes ALSA's PulseAudio plugin:
//                the same server and sink, reached through libasound;
//   kSilent      the silent output, which reaches no server: what it plays
//                is measured on its clock;
//   kPipeWire    our PulseAudio output, straight to PipeWire's PulseAudio
//                service, which differs from PulseAudio's own server in what
//                it holds ahead and reports.
enum class Road { kPulseAudio, kAlsa, kSilent, kPipeWire };

std::string Name(Road road);

// The kind of server the road reaches (the silent road reaches none, and
// gets a PulseAudio server all the same).
ServerKind ServerOf(Road road);

// What the player needs in its environment to take `road` to the server and
// sink that `server_env` reaches (PulseServer::ClientEnv or
// ExactRecording::PlayerEnv).
std::map<std::string, std::string> RoadEnv(Road road, std::map<std::string, std::string> server_env);

// A home whose ~/.asoundrc makes ALSA's default device the PulseAudio server
// listening on `socket` (its "native" socket), playing to its default sink.
std::map<std::string, std::string> AlsaToServerEnv(const std::string& socket);

}  // namespace velmora::test
