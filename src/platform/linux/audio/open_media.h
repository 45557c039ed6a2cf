#pragma once

#include <memory>
#include <string>

#include "audio/media_device.h"
#include "audio/outcome.h"

namespace velmora::audio {

// A media file made ready to play, or why it could not be.
struct OpenedMedia {
  std::unique_ptr<MediaDevice> device;
  Outcome outcome = Outcome::kOk;
  std::string reason;  // without a device: why, in plain words
};

// Opens a file: the first decoder that plays it, and the output it will play
// through, which must be able to place every channel.
OpenedMedia OpenMedia(const std::string& path);

}  // namespace velmora::audio
