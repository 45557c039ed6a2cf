#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

namespace velmora::test {

// A private sound server that speaks PulseAudio's protocol, with one null
// sink, "null", whose monitor "null.monitor" records everything played to it:
// PulseAudio's own server, or PipeWire's PulseAudio service.
class SoundServer {
 public:
  virtual ~SoundServer() = default;

  // What a client needs in its environment to reach this server.
  virtual std::map<std::string, std::string> ClientEnv() const = 0;
  // Ends the server at once, as a crash would.
  virtual void Kill() = 0;
  // Starts it again where it was.
  virtual void Start() = 0;
  // Stops it dead (SIGSTOP), as a server that hangs: it answers nobody until
  // it is thawed (SIGCONT).
  virtual void Freeze() = 0;
  virtual void Thaw() = 0;
  // The latency a recorder of the sink asks for.
  virtual int RecorderLatencyMs() const { return 20; }
  // Whether the process `pid` has a stream playing to it now.
  bool PlaysFrom(pid_t pid) const;
};

enum class ServerKind { kPulseAudio, kPipeWire };

// "PulseAudio" or "PipeWire", for test names.
std::string Name(ServerKind kind);

// A server of that kind, started.
std::unique_ptr<SoundServer> StartSoundServer(ServerKind kind);

}  // namespace velmora::test
