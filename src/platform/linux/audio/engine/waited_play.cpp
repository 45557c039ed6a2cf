/*
 * Lets other threads read and pause the playback that a thread is waiting on, through one shared
 * pointer that a Registration sets and clears. A pause with nothing registered is remembered for
 * the next Registration, unless Expect clears it first.
 */
#include "audio/engine/waited_play.h"

#include <mutex>

namespace velmora::audio::waited_play {
namespace {

// Taken before any of the device's locks, never while one is held.
std::mutex mutex;
WaitedDevice* waited = nullptr;
bool pause_asked = false;

}  // namespace

void Expect() {
  std::lock_guard lock(mutex);
  pause_asked = false;
}

std::optional<PlaybackSnapshot> Snapshot() {
  std::lock_guard lock(mutex);
  if (waited == nullptr) return std::nullopt;
  return waited->Snapshot();
}

void Pause() {
  std::lock_guard lock(mutex);
  if (waited == nullptr) {
    pause_asked = true;
  } else {
    waited->PauseWait();
  }
}

Registration::Registration(WaitedDevice& device) {
  std::lock_guard lock(mutex);
  waited = &device;
  if (pause_asked) device.PauseWait();
  pause_asked = false;
}

Registration::~Registration() {
  // Waits for a Snapshot or Pause under way, which hold this lock throughout their device call, so
  // neither reaches the device after this.
  std::lock_guard lock(mutex);
  waited = nullptr;
}

}  // namespace velmora::audio::waited_play
