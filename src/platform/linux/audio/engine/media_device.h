#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/engine/decode_ahead.h"
#include "audio/engine/playback_rules.h"
#include "audio/engine/waited_play.h"
#include "audio/host/audio_output.h"
#include "audio/host/decoder.h"
#include "audio/host/outcome.h"

namespace velmora::audio {

// One open media file: its decoder, its playback state and, while it plays,
// its audio output. A thread of the file's own reads the decoder ahead into
// a ring (audio/engine/decode_ahead.h), and the output's pulls copy out of the
// ring: nothing that a command or a pull does waits for the disk. A pull
// takes what the ring holds, and the output comes back for the rest once the
// ring has it; where the output cannot wait any longer, the pull is filled
// with silence, heard as a gap; the position is what the output says has reached the speakers,
// less the gaps. Pause and stop silence the output at once and start the
// reading again at the first frame not heard. A housekeeping thread halts
// the output once playback has ended on its own or the output failed, and
// closes it after a few idle seconds, unless the output could not say what
// it heard (a frozen sound server): that one stays open, and is asked again
// before it plays. The state and its rules are in
// audio/engine/playback_rules.h.
//
// Threads:
// - the caller's thread (the command interpreter) runs the public methods;
//   while Play(wait) holds it, any thread may use the WaitedDevice calls
//   through audio/engine/waited_play.h;
// - the output library's thread runs Pull(), Ended() and Lost(), with the
//   library's own lock held; an output may also pull from within Open() or
//   Resume();
// - the housekeeping thread runs Housekeep();
// - the decoder's thread runs every call of the decoder, and nothing else.
// Locks, always in this order: output_mutex_ (every call into the output),
// the output library's lock, mutex_ (the state). Nothing calls into the
// output while holding mutex_, and no lock of the device is held across a
// decoder call: the decoder's thread takes none of them.
class MediaDevice final : public WaitedDevice {
 public:
  // A waiting play gives up when the output has taken nothing for this long,
  // in case it died without saying so; past the last pull, the output's buffer
  // has that long again to play out. Outputs ask a few times a second.
  static constexpr auto kOutputStall = std::chrono::seconds(5);
  // A halted output is closed after this long without playback.
  static constexpr auto kIdleClose = std::chrono::seconds(3);
  // The ring holds this much sound: more than a slow disk's usual hiccup,
  // and little memory: 176 kB at 44.1 kHz in stereo, half that where 16 bits
  // carry the sound.
  static constexpr auto kAhead = std::chrono::milliseconds(500);
  // A decoder call that has not returned after this long ends playback as
  // the file's end would there; the decoder is given up.
  static constexpr auto kReadLimit = std::chrono::seconds(30);
  // A decoder call that has run this long is a stall: play waits no longer
  // for the ring to fill.
  static constexpr auto kPatience = std::chrono::milliseconds(30);
  // Play waits this long at most for the ring to fill before the output
  // starts, so that the output's first pulls find it ready.
  static constexpr auto kFillWait = std::chrono::milliseconds(250);

  // Time as the device sees it, whether it runs its own housekeeper, how far
  // the decoder reads ahead and how long play and a pull wait for it; a test
  // gives its own clock and calls Housekeep() itself.
  struct Timing {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    bool housekeeper = true;
    std::chrono::milliseconds ahead = kAhead;
    std::chrono::milliseconds fill_wait = kFillWait;
    std::chrono::milliseconds patience = kPatience;
  };

  MediaDevice(std::unique_ptr<Decoder> decoder, std::unique_ptr<AudioOutput> output);
  MediaDevice(std::unique_ptr<Decoder> decoder, std::unique_ptr<AudioOutput> output, Timing timing);
  ~MediaDevice();
  MediaDevice(const MediaDevice&) = delete;
  MediaDevice& operator=(const MediaDevice&) = delete;

  // Queries change nothing.
  Mode mode();
  std::int64_t LengthMs();
  // What has been heard: while playing, the frame at the speakers now; when
  // paused or stopped, the first frame not heard, where play goes on.
  std::int64_t PositionMs();
  PlaybackSnapshot Snapshot() override;

  // Plays from the current position; with wait, returns once the last sample
  // has been heard, or as soon as the output fails. A failure says why in
  // `reason`.
  Outcome Play(bool wait, std::string* reason = nullptr);
  // Pauses playback; a stopped device cannot be paused.
  Outcome Pause();
  Outcome Stop();
  // Stops and moves to a position in milliseconds; beyond the length it fails.
  Outcome SeekMs(std::int64_t ms);
  Outcome SeekToStart();
  Outcome SeekToEnd();

  // One round of housekeeping: halts an output whose playback is over and
  // closes one idle for kIdleClose. Says when there is more to do.
  std::optional<Clock::time_point> Housekeep();

  // Told why playback ended early where no command can say it (a read that
  // did not return in time), on the housekeeping thread.
  void SetTroubleLog(std::function<void(const std::string& reason)> log);

 private:
  void PauseWait() override;
  void Post(const Event& event);  // with mutex_ held
  void RunHousekeeper();
  bool StartOutput(std::string& reason);
  Outcome WaitForEnd();
  Outcome SeekFrame(std::int64_t frame);
  void Settle();
  bool Recount();
  void Rewind(std::int64_t frame);
  void FillAhead();
  AudioOutput::Pulled Pull(float* interleaved, std::size_t frames, std::size_t at_least);
  void Ended();
  void Lost();
  std::int64_t ToMs(std::int64_t frames) const;

  const AudioFormat format_;
  const std::int64_t opened_length_;
  const Timing timing_;
  DecodeAhead ahead_;

  std::mutex output_mutex_;
  const std::unique_ptr<AudioOutput> output_;

  std::mutex mutex_;  // the ones below
  std::condition_variable changed_;
  DeviceState state_;
  std::uint64_t changes_ = 0;  // counts the events, for the housekeeper
  bool quit_ = false;
  std::function<void(const std::string&)> trouble_log_;
  bool trouble_told_ = false;
  std::thread housekeeper_;
};

}  // namespace velmora::audio
