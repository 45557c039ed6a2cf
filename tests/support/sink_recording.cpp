#include "sink_recording.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <stdexcept>

namespace velmora::test {

SinkRecording::SinkRecording(const PulseServer& server) {
  const auto file = (dir_.path() / "sink.raw").string();
  const auto env = server.ClientEnv();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execlp("parec", "parec", "-d", "null.monitor", "--raw", "--format=float32le", "--channels=1", ("--rate=" + std::to_string(kRecordingRate)).c_str(),
           "--latency-msec=20", file.c_str(), nullptr);
    _exit(127);
  }
}

SinkRecording::~SinkRecording() { Stop(); }

std::vector<float> SinkRecording::Stop() {
  if (pid_ <= 0) return {};
  kill(pid_, SIGINT);
  // parec ends at once; one that does not is ended for good.
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  pollfd p{exited, POLLIN, 0};
  if (exited < 0 || poll(&p, 1, 5000) <= 0) kill(pid_, SIGKILL);
  if (exited >= 0) close(exited);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  const std::string bytes = ReadFile(dir_.path() / "sink.raw");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

double SoundingSeconds(const std::vector<float>& samples) {
  constexpr std::size_t kWindow = kRecordingRate / 100;
  std::size_t sounding = 0;
  for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    double energy = 0;
    for (std::size_t i = start; i < start + kWindow; ++i) energy += double{samples[i]} * double{samples[i]};
    if (energy / kWindow > 0.1 * 0.1) ++sounding;
  }
  return static_cast<double>(sounding) / 100;
}

}  // namespace velmora::test
