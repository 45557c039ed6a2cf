/*
 * Builds the server class for a ServerKind, and asks a server through pactl whether a process
 * plays to it.
 */
#include "sound_server.h"

#include <chrono>

#include "pipewire_server.h"
#include "process.h"
#include "pulse_server.h"

namespace velmora::test {

bool SoundServer::PlaysFrom(pid_t pid) const {
  ProcessOptions options;
  options.argv = {"pactl", "list", "sink-inputs"};
  options.env = ClientEnv();
  options.timeout = std::chrono::seconds(5);
  const auto result = RunProcess(options);
  // The closing quote keeps pid 12 from matching "123". The exit status goes unread: a pactl that
  // fails without output means false.
  return result.out.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
}

std::string Name(ServerKind kind) { return kind == ServerKind::kPipeWire ? "PipeWire" : "PulseAudio"; }

std::unique_ptr<SoundServer> StartSoundServer(ServerKind kind) {
  if (kind == ServerKind::kPipeWire) return std::make_unique<PipeWireServer>();
  return std::make_unique<PulseServer>();
}

}  // namespace velmora::test
