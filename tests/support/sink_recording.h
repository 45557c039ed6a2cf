#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "player.h"
#include "process.h"
#include "pulse_server.h"

namespace velmora::test {

inline constexpr std::size_t kRecordingRate = 48000;

// Records what is played to a private server's null sink, from now until
// Stop(), as mono float samples at kRecordingRate (parec on the sink's
// monitor).
class SinkRecording {
 public:
  explicit SinkRecording(const PulseServer& server);
  ~SinkRecording();
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;

  std::vector<float> Stop();

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> parec_;
};

// How many seconds of the recording hold sound, in steps of 10 ms: those
// whose root mean square is above 0.1 (a sine at half scale has 0.35).
double SoundingSeconds(const std::vector<float>& samples);

}  // namespace velmora::test
