/*
 * Declares a sound server that a test can start, freeze, thaw and kill, with the environment that
 * leads clients to it.
 */
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "player.h"
#include "sound_server.h"

namespace velmora::test {

// A private PulseAudio server.
class PulseServer final : public SoundServer {
 public:
  PulseServer();
  ~PulseServer() override;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::map<std::string, std::string> ClientEnv() const override;
  void Kill() override;
  void Start() override;
  void Freeze() override;
  void Thaw() override;

 private:
  TempDir runtime_;
  // Positive from Start's fork until Kill has reaped the child.
  pid_t pid_ = -1;
};

}  // namespace velmora::test
