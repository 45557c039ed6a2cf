#pragma once

#include <memory>
#include <string>

#include "audio/engine/media_device.h"
#include "audio/host/outcome.h"

namespace velmora::audio {

// A media file made ready to play, or why it could not be.
struct OpenedMedia {
  std::unique_ptr<MediaDevice> device;
  Outcome error = Outcome::kOk;
  std::string reason;  // without a device: why, in plain words
  bool interrupted = false;
};

// Opens a file: the first decoder that plays it, and the output it will play
// through, which must be able to place every channel. Loading a decoder (a
// large SoundFont) or reaching a sound server (one that hangs) can take a
// while, so the open runs on a library thread (process/library_threads.h),
// while the caller's thread waits for it and still takes every signal:
// SIGTERM ends the process at once, and Ctrl+C, where it has been taken over
// (process/interrupt_signal.h), gives up the open. The given-up open goes on
// by itself and throws away what it opened.
OpenedMedia OpenMedia(const std::string& path);

}  // namespace velmora::audio
