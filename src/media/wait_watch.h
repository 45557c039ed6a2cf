#pragma once

#include <string_view>

namespace velmora::media {

// Keeps the user company while PLAY waits for the end of playback, where the
// platform can: shows how far playback has come and lets the user end the
// wait early, leaving the media paused. Without one, a waiting PLAY just
// waits.
class WaitWatch {
 public:
  virtual ~WaitWatch() = default;
  // Playback of `media_name` has begun and the wait begins.
  virtual void Begin(std::string_view media_name) = 0;
  // The wait has ended; whatever Begin put on the screen is gone.
  virtual void End() = 0;
};

}  // namespace velmora::media
