/*
 * Runs a pulseaudio daemon as a child process in a temporary runtime folder; ClientEnv points
 * clients at the same folder. Start forks the child and returns once its socket exists. Kill ends
 * and reaps it, after which Start can run again on that folder.
 */
#include "pulse_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "timing.h"

namespace velmora::test {

PulseServer::PulseServer() {
  chmod(runtime_.path().c_str(), 0700);
  Start();
}

void PulseServer::Start() {
  const auto socket = runtime_.path() / "pulse" / "native";
  // A killed server leaves its socket behind, and the wait below would take it for the new
  // server's.
  std::filesystem::remove(socket);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    setenv("HOME", runtime_.path().c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
           "--load=module-null-sink sink_name=null", "--load=module-native-protocol-unix", nullptr);
    _exit(127);
  }
  if (!WaitUntil([&socket] { return std::filesystem::exists(socket); }, std::chrono::seconds(10))) {
    throw std::runtime_error("pulseaudio did not start");
  }
}

PulseServer::~PulseServer() { Kill(); }

void PulseServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Turns a second Kill, such as the destructor's, into a no-op, and Freeze and Thaw too.
  pid_ = -1;
}

void PulseServer::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PulseServer::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

std::map<std::string, std::string> PulseServer::ClientEnv() const {
  return {{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"HOME", runtime_.path().string()}};
}

}  // namespace velmora::test
