#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/common/audio_format.h"

namespace velmora::audio {

// A sound card or sound server that pulls interleaved float samples.
class AudioOutput {
 public:
  // What a pull filled: `frames` frames, and whether the sound ends with them.
  struct Pulled {
    std::size_t frames = 0;
    bool ended = false;
  };
  // Fills at least `at_least` and at most `frames` frames, as many as are
  // ready now: fewer than `at_least` only once the sound has ended, and the
  // output then plays out what it holds. It never waits. An output that got
  // fewer than it asked for, the sound not ended, pulls again once `ready`
  // is readable, or once it must have more at once: it then asks for that
  // much at least, and what is not ready is silence, heard as a gap. Called
  // on the output's own thread, or on the caller's from within Open() or
  // Resume(), with the output library's lock held.
  using Pull = std::function<Pulled(float* interleaved, std::size_t frames, std::size_t at_least)>;
  // Called once the last frame of the sound has been heard, in the same way
  // as Pull. Not after Halt() or Close().
  using Ended = std::function<void()>;
  // Called at most once an Open(), in the same way as Pull, when the output
  // has gone away under us (the sound server stopped, the device went): the
  // output says so itself rather than being asked again and again.
  using Lost = std::function<void()>;
  struct Callbacks {
    Pull pull;
    Ended ended;
    Lost lost;
    // An eventfd, readable once frames are ready for a pull that came up
    // short; the output reads it to wait anew, and looks at it only while
    // open. -1: none (every pull then asks for all it needs).
    int ready = -1;
  };

  virtual ~AudioOutput() = default;
  // Whether this output can play the format, every channel on its own
  // speaker; asked when a file opens, so that one it cannot take never opens.
  virtual bool Takes(const AudioFormat& format) const = 0;
  // Opens the output for the format and starts pulling at once; false, and
  // why in plain words, when no output could be opened.
  virtual bool Open(const AudioFormat& format, Callbacks callbacks, std::string& reason) = 0;
  // Silences the output at once but keeps it open; Resume goes on. Frames
  // that were pulled but not yet heard are dropped where the output can drop
  // them: HeardFrames() then says exactly how many were heard, and the pulls
  // after Resume() are to go on from the first frame that was not.
  virtual void Halt() = 0;
  virtual void Resume() = 0;
  // Stops pulling and releases the output; no pull runs after it returns.
  virtual void Close() = 0;
  // False once the output has gone away under us (the sound server stopped);
  // asked when playback resumes.
  virtual bool Alive() = 0;
  // How many of the frames pulled since Open() have been heard: while it
  // plays, up to the one at the speakers now; once halted, all that will be.
  virtual std::int64_t HeardFrames() = 0;
  // Whether HeardFrames() is known to be right. After a halt that a sound
  // server never answered (a frozen one), the output counts all it wrote as
  // heard, which holds if the server keeps the stream and plays it once it
  // wakes; until HeardFrames() has settled the count from the server's own
  // (once it answers again, or once the stream is known to be gone), this is
  // false, and closing the output would lose what the server held. Outputs
  // that always know say true.
  virtual bool CountSettled() { return true; }
  // At most how many frames the output holds between a pull and the speakers.
  virtual std::size_t BufferedFrames() const = 0;
};

// The output for this machine. VELMORA_OUTPUT chooses one: "pulse" (a
// PulseAudio or PipeWire server), "alsa" (ALSA's default device) or "silent"
// (no sound, on the clock); SDL_AUDIODRIVER=dummy, which scripts written for
// earlier players set, also chooses "silent". Without a choice: the sound
// server where one answers, else ALSA's default device until a server
// answers when playback starts.
std::unique_ptr<AudioOutput> MakeAudioOutput();

}  // namespace velmora::audio
