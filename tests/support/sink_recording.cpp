#include "sink_recording.h"

#include <signal.h>

#include <cstring>
#include <string>

#include "timing.h"

namespace velmora::test {

SinkRecording::SinkRecording(const PulseServer& server) {
  ProcessOptions options;
  options.argv = {"parec", "-d", "null.monitor", "--raw", "--format=float32le", "--channels=1",
                  "--rate=" + std::to_string(kRecordingRate), "--latency-msec=20", (dir_.path() / "sink.raw").string()};
  options.env = server.ClientEnv();
  parec_ = std::make_unique<ChildProcess>(options);
}

SinkRecording::~SinkRecording() { Stop(); }

std::vector<float> SinkRecording::Stop() {
  if (!parec_) return {};
  kill(parec_->pid(), SIGINT);
  // parec ends at once; one that does not is ended for good.
  parec_->Wait(Clock::now() + std::chrono::seconds(5));
  parec_.reset();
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
