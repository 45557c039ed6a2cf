#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_output.h"
#include "audio/decoder.h"
#include "audio/outcome.h"

namespace velmora::audio {

enum class Mode { kStopped, kPlaying, kPaused };

// One open media file: its decoder, its playback state and, while it plays,
// its audio output. The output pulls, and each pull decodes what it asks for
// straight into the output's buffer; the output holds a second or more ahead
// of the speakers. The position is what has been heard: the output says how
// many of the frames it pulled have reached the speakers. Pause and stop
// silence the output at once and move the decoder back to the first frame
// not heard, so that play goes on from there. A housekeeping thread halts the
// output once playback has ended on its own and closes it after a few idle
// seconds, so that an idle player costs no CPU and a quick resume costs no
// reopen.
//
// Threads:
// - the caller's thread (the command interpreter) runs the public methods;
// - while Play(wait) holds the caller's thread, one other thread may call
//   mode(), LengthMs(), PositionMs() and Pause(), and nothing else: at a
//   terminal the waiting PLAY's progress line and Ctrl+C do, and the pause
//   ends the wait;
// - the output library's thread runs Pull() to decode samples for it,
//   Ended() once the last of them has been heard, and Lost() if the output
//   goes away under us, which stops playback. An output may also call
//   Pull() on the caller's thread from within Open() or Resume() (PulseAudio
//   fills its buffer there); either way Pull() and Ended() run with the
//   output library's own lock held (PulseAudio's main loop lock, SDL's
//   device lock);
// - the housekeeping thread runs Housekeep(): it halts the output once
//   playback has ended on its own or the output has failed, and closes an
//   idle output.
// Only the caller's thread takes the signals sent to the whole process: the
// housekeeping thread and the output library's threads are started with them
// blocked.
//
// Locks, always taken in this order, never the other way round:
//   1. output_mutex_   opening, halting, resuming and closing the output, and
//                      asking it what has been heard
//   2. the output library's own lock, taken inside the output's methods
//   3. decoder_mutex_  reading and seeking the decoder
//   4. mutex_          the state below: mode, positions, length
// Because Pull() holds the library's lock (2) and then takes decoder_mutex_
// (3) and mutex_ (4), nothing may call into the output while holding
// decoder_mutex_ or mutex_: every method drops them before it touches output_.
class MediaDevice {
 public:
  MediaDevice(std::unique_ptr<Decoder> decoder, std::unique_ptr<AudioOutput> output);
  ~MediaDevice();
  MediaDevice(const MediaDevice&) = delete;
  MediaDevice& operator=(const MediaDevice&) = delete;

  Mode mode();
  std::int64_t LengthMs();
  // What has been heard: while playing, the frame at the speakers now; when
  // paused or stopped, the first frame not heard, where play goes on.
  std::int64_t PositionMs();

  // Plays from the current position; with wait, returns once the last sample
  // has been heard, or as soon as the output fails.
  Outcome Play(bool wait);
  // Pauses playback; a stopped device cannot be paused.
  Outcome Pause();
  Outcome Stop();
  // Stops and moves to a position in milliseconds; beyond the length it fails.
  Outcome SeekMs(std::int64_t ms);
  Outcome SeekToStart();
  Outcome SeekToEnd();

 private:
  void Housekeep();
  std::size_t Pull(float* interleaved, std::size_t frames);
  void Ended();
  void Lost();
  void OutputFailed();
  Outcome WaitForEnd(std::unique_lock<std::mutex>& lock);
  Outcome Halt(Mode mode);
  Outcome SeekFrame(std::int64_t frame);
  void HaltOutput();
  void Rewind();
  void CloseIdleOutput();
  std::int64_t ToMs(std::int64_t frames) const;

  const std::unique_ptr<Decoder> decoder_;
  const AudioFormat format_;

  std::mutex output_mutex_;  // opening, halting and closing the output
  const std::unique_ptr<AudioOutput> output_;
  std::mutex decoder_mutex_;  // reading and seeking the decoder

  std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  Mode mode_ = Mode::kStopped;
  std::int64_t position_ = 0;  // frames; the first not heard, while not playing
  std::int64_t length_ = 0;    // frames; set to the truth once the end is reached
  std::int64_t next_frame_ = 0;  // the frame the decoder reads next
  std::int64_t origin_ = 0;    // the frame the output's count of heard frames starts at
  bool at_end_ = false;        // playing, the decoder has given its last frame
  bool decoder_lost_ = false;  // a seek failed: the decoder has nothing more to give
  bool output_open_ = false;
  bool output_running_ = false;  // open and not halted
  std::int64_t buffered_frames_ = 0;  // what the output holds between a pull and the speakers
  bool halt_output_ = false;     // the housekeeper halts the output
  std::chrono::steady_clock::time_point idle_since_;  // the output halted then
  bool output_failed_ = false;
  std::chrono::steady_clock::time_point last_pull_;
  bool quit_ = false;
  std::thread housekeeper_;
};

}  // namespace velmora::audio
