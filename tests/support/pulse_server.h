#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "player.h"

namespace velmora::test {

// A private PulseAudio server with one null sink, "null", whose monitor
// "null.monitor" records everything played to it.
class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // What a client needs in its environment to reach this server.
  std::map<std::string, std::string> ClientEnv() const;
  // Ends the server at once, as a crash would.
  void Kill();
  // Starts it again where it was.
  void Start();
  // Stops it dead (SIGSTOP), as a server that hangs: it answers nobody until
  // it is thawed (SIGCONT).
  void Freeze();
  void Thaw();
  // Whether the process `pid` has a stream playing to it now.
  bool PlaysFrom(pid_t pid) const;

 private:
  TempDir runtime_;
  pid_t pid_ = -1;
};

}  // namespace velmora::test
