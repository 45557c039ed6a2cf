#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "player.h"
#include "pulse_server.h"

namespace velmora::test {

// Records what is played to a private server's null sink, from now until
// Stop(), as mono 48 kHz float samples (parec on the sink's monitor).
class SinkRecording {
 public:
  explicit SinkRecording(const PulseServer& server);
  ~SinkRecording();
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;

  std::vector<float> Stop();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// The root mean square of the loudest stretch of `window` samples: 0.35 for a
// sine at half scale, 0 for silence and for a recording shorter than that.
double LoudestRms(const std::vector<float>& samples, std::size_t window);

}  // namespace velmora::test
