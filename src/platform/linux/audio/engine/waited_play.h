#pragma once

#include <cstdint>
#include <optional>

#include "audio/engine/playback_rules.h"

namespace velmora::audio {

// The playback a waiting PLAY holds the command loop's thread for, as another
// thread (the terminal's progress line and Ctrl+C) may see and pause it:
// typed calls, safe from any thread, that reach the device directly.
struct PlaybackSnapshot {
  Mode mode = Mode::kStopped;
  std::int64_t position_ms = 0;
  std::int64_t length_ms = 0;
};

class WaitedDevice {
 public:
  virtual PlaybackSnapshot Snapshot() = 0;
  virtual void PauseWait() = 0;

 protected:
  ~WaitedDevice() = default;
};

namespace waited_play {

// A waiting play is about to begin: a pause asked for before is forgotten.
void Expect();
// The waited playback, or nothing while no play waits.
std::optional<PlaybackSnapshot> Snapshot();
// Pauses the waited playback, which ends the wait; asked before the wait
// has begun, it pauses the playback as the wait begins.
void Pause();

// The device's side: the wait lasts as long as one of these.
class Registration {
 public:
  explicit Registration(WaitedDevice& device);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
};

}  // namespace waited_play
}  // namespace velmora::audio
