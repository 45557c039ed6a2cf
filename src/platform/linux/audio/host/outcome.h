#pragma once

namespace velmora::audio {

// What an engine operation came to. The command interpreter turns it into
// the numbers its callers know.
enum class Outcome {
  kOk,
  kNoSuchFile,    // nothing at that path
  kNotPlayable,   // not a file, unreadable, or no decoder plays it
  kOutputFailed,  // no output could be opened, or it went away while playing
  kOutOfRange,    // a position beyond the media
  kWrongMode,     // not in this mode: pausing a stopped device
};

}  // namespace velmora::audio
