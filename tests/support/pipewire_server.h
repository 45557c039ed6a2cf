#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "player.h"
#include "sound_server.h"

namespace velmora::test {

// A private PipeWire, headless as a desktop session has it: a session bus of
// its own, pipewire, WirePlumber and PipeWire's PulseAudio service, which
// clients reach as they reach PulseAudio. Its clock runs at 44.1 kHz, the
// rate of the measured media, so that nothing played at that rate is
// resampled on its way to a sink.
class PipeWireServer final : public SoundServer {
 public:
  PipeWireServer();
  ~PipeWireServer() override;
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  std::map<std::string, std::string> ClientEnv() const override;
  // Kills PipeWire itself and its two services; the session bus stays.
  void Kill() override;
  void Start() override;
  void Freeze() override;
  void Thaw() override;

 private:
  // Starts a daemon with this server's environment and its output thrown away.
  pid_t Spawn(const std::vector<std::string>& argv) const;

  TempDir runtime_;
  pid_t bus_ = -1;
  std::vector<pid_t> daemons_;  // pipewire, wireplumber, pipewire-pulse, in the order started
};

}  // namespace velmora::test
