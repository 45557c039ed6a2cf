#include "sound_roads.h"

#include <memory>
#include <vector>

#include "player.h"

namespace velmora::test {

namespace {

// A home of its own with this ~/.asoundrc, kept until the tests end.
std::string HomeWithAsoundrc(const std::string& asoundrc) {
  static std::vector<std::unique_ptr<TempDir>> homes;
  homes.push_back(std::make_unique<TempDir>());
  homes.back()->Write(".asoundrc", asoundrc);
  return homes.back()->path().string();
}

}  // namespace

std::string Name(Road road) {
  switch (road) {
    case Road::kPulseAudio: return "PulseAudio";
    case Road::kAlsa: return "Alsa";
    case Road::kSilent: return "Silent";
    case Road::kPipeWire: return "PipeWire";
  }
  return "?";
}

std::size_t SkippedOnABusyMachine(Road road, std::size_t late) {
  return road == Road::kPipeWire ? 2 * kPipeWireCycle + late / kPipeWireCycle * kPipeWireCycle : 0;
}

ServerKind ServerOf(Road road) { return road == Road::kPipeWire ? ServerKind::kPipeWire : ServerKind::kPulseAudio; }

std::map<std::string, std::string> RoadEnv(Road road, std::map<std::string, std::string> server_env) {
  switch (road) {
    case Road::kPulseAudio:
    case Road::kPipeWire:
      // The road a player takes without a choice where a server answers.
      break;
    case Road::kAlsa: {
      // The plugin finds the server and the sink as any client of it does,
      // through XDG_RUNTIME_DIR and PULSE_SINK.
      static const std::string home = HomeWithAsoundrc("pcm.!default { type pulse }\nctl.!default { type pulse }\n");
      server_env["HOME"] = home;
      server_env["VELMORA_OUTPUT"] = "alsa";
      break;
    }
    case Road::kSilent: return {{"VELMORA_OUTPUT", "silent"}};
  }
  return server_env;
}

std::map<std::string, std::string> AlsaToServerEnv(const std::string& socket) {
  const std::string server = "server \"unix:" + socket + "\"";
  return {{"HOME", HomeWithAsoundrc("pcm.!default { type pulse " + server + " }\nctl.!default { type pulse " + server +
                                    " }\n")}};
}

}  // namespace velmora::test
