#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/host/audio_output.h"
#include "audio/host/decoder.h"
#include "audio/host/outcome.h"
#include "audio/engine/playback_rules.h"
#include "audio/engine/waited_play.h"

namespace velmora::audio {

// One open media file: its decoder, its playback state and, while it plays,
// its audio output. The output pulls, and each pull decodes what it asks for
// straight into the output's buffer; the position is what the output says
// has reached the speakers. Pause and stop silence the output at once and
// move the decoder back to the first frame not heard. A housekeeping thread
// halts the output once playback has ended on its own or the output failed,
// and closes it after a few idle seconds, unless the output could not say
// what it heard (a frozen sound server): that one stays open, and is asked
// again before it plays. The state and its rules are in
// audio/engine/playback_rules.h.
//
// Threads:
// - the caller's thread (the command interpreter) runs the public methods;
//   while Play(wait) holds it, any thread may use the WaitedDevice calls
//   through audio/engine/waited_play.h;
// - the output library's thread runs Pull(), Ended() and Lost(), with the
//   library's own lock held; an output may also pull from within Open() or
//   Resume();
// - the housekeeping thread runs Housekeep().
// Locks, always in this order: output_mutex_ (every call into the output),
// the output library's lock, decoder_mutex_ (every read and seek of the
// decoder), mutex_ (the state). Nothing calls into the output while holding
// decoder_mutex_ or mutex_, and nothing reads or seeks the decoder while
// holding mutex_.
class MediaDevice final : public WaitedDevice {
 public:
  // Time as the device sees it, and whether it runs its own housekeeper; a
  // test gives its own clock and calls Housekeep() itself.
  struct Timing {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    bool housekeeper = true;
  };
  // A waiting play gives up when the output has taken nothing for this long,
  // in case it died without saying so; past the last pull, the output's buffer
  // has that long again to play out. Outputs ask a few times a second.
  static constexpr auto kOutputStall = std::chrono::seconds(5);
  // A halted output is closed after this long without playback.
  static constexpr auto kIdleClose = std::chrono::seconds(3);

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
  std::size_t Pull(float* interleaved, std::size_t frames);
  void Ended();
  void Lost();
  std::int64_t ToMs(std::int64_t frames) const;

  const std::unique_ptr<Decoder> decoder_;
  const AudioFormat format_;
  const Timing timing_;

  std::mutex output_mutex_;
  const std::unique_ptr<AudioOutput> output_;
  std::mutex decoder_mutex_;

  std::mutex mutex_;  // the two below
  std::condition_variable changed_;
  DeviceState state_;
  std::uint64_t changes_ = 0;  // counts the events, for the housekeeper
  bool quit_ = false;
  std::thread housekeeper_;
};

}  // namespace velmora::audio
