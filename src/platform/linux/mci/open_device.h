#pragma once

#include <memory>
#include <string>

#include "audio/media_device.h"
#include "audio/outcome.h"

namespace velmora::mci {

struct OpenedDevice {
  std::unique_ptr<audio::MediaDevice> device;
  audio::Outcome error = audio::Outcome::kOk;
  std::string reason;  // without a device: why, in plain words
  bool interrupted = false;
};

// Opens a file as a media device: its decoder, and the output it will play
// through. Loading a decoder (a large SoundFont) or reaching a sound server
// (one that hangs) can take a while, so the open runs on a library thread
// (process/library_threads.h), while the caller's thread waits for it and
// still takes every signal: SIGTERM ends the process at once, and Ctrl+C,
// where it has been taken over (process/interrupt_signal.h), gives up the
// open. The given-up open goes on by itself and throws away what it opened.
OpenedDevice OpenDevice(const std::string& path);

}  // namespace velmora::mci
