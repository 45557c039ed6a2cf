#pragma once

#include <cstddef>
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

// How far back, in frames at 44.1 kHz, a sink that ran late still tells on
// what the ALSA road says was heard: ALSA's PulseAudio plugin takes the delay
// from the client library, which times the server by a clock it smooths over
// the server's reports of the last second and more, and asks for a report as
// seldom as every 1.5 s.
inline constexpr std::size_t kAlsaRoadMemory = 44100 * 3 / 2;

// The frames PipeWire's graph runs a stream in at a time (a cycle), here at
// 44.1 kHz: what it skips or drops on a busy machine, it skips in these.
inline constexpr std::size_t kPipeWireCycle = 1024;

// What a road may skip: nothing, but on PipeWire run headless, whose graph
// misses a cycle now and then on a busy machine, as under the whole suite,
// and, with both cores busy, two in a row; where the recording shows that
// the sink ran `late` frames' time late, as many whole cycles more as fit in
// that (a busy run skipped more than two in a row once). On an idle machine
// the sink runs less than a cycle late.
std::size_t SkippedOnABusyMachine(Road road, std::size_t late = 0);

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
