#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/output.h"
#include "audio/decoder.h"
#include "audio/outcome.h"
#include "audio/sample_ring.h"

namespace velmora::audio {

enum class Mode { kStopped, kPlaying, kPaused };

// One open media file: its decoder, its playback state and, while it plays,
// its audio output. A feeder thread keeps a ring of about a second of decoded
// samples ahead of the output. Pause and stop halt the output at once; the
// feeder closes it after a few idle seconds, so that an idle player costs no
// CPU and a quick resume costs no reopen.
//
// Threads:
// - the caller's thread (the command interpreter) runs the public methods;
// - while Play(wait) holds the caller's thread, one other thread may call
//   mode(), LengthMs(), PositionMs() and Pause(), and nothing else: at a
//   terminal the waiting PLAY's progress line and Ctrl+C do, and the pause
//   ends the wait;
// - the feeder thread runs Feed(): it decodes into the ring, halts the output
//   once playback has ended on its own and closes an idle output;
// - the output library's thread runs Pull() to take samples. An output may
//   also call Pull() on the caller's thread from within Open() or Resume()
//   (PulseAudio fills its buffer there); either way Pull() runs with the
//   output library's own lock held (PulseAudio's main loop lock, SDL's device
//   lock).
// Only the caller's thread takes the signals sent to the whole process: the
// feeder and the output library's threads are started with them blocked.
//
// Locks, always taken in this order, never the other way round:
//   1. output_mutex_   opening, halting, resuming and closing the output
//   2. the output library's own lock, taken inside the output's methods
//   3. decoder_mutex_  reading and seeking the decoder
//   4. mutex_          the state below: mode, positions, the ring
// Because Pull() holds the library's lock (2) and then takes mutex_ (4),
// nothing may call into the output while holding mutex_ or decoder_mutex_:
// every method drops them before it touches output_.
class MediaDevice {
 public:
  MediaDevice(std::unique_ptr<Decoder> decoder, std::unique_ptr<AudioOutput> output);
  ~MediaDevice();
  MediaDevice(const MediaDevice&) = delete;
  MediaDevice& operator=(const MediaDevice&) = delete;

  Mode mode();
  std::int64_t LengthMs();
  // Counts the samples handed to the audio output.
  std::int64_t PositionMs();

  // Plays from the current position; with wait, returns once the last sample
  // has been played out, or as soon as the output fails.
  Outcome Play(bool wait);
  // Pauses playback; a stopped device cannot be paused.
  Outcome Pause();
  Outcome Stop();
  // Stops and moves to a position in milliseconds; beyond the length it fails.
  Outcome SeekMs(std::int64_t ms);
  Outcome SeekToStart();
  Outcome SeekToEnd();

 private:
  void Feed();
  void Pull(float* interleaved, std::size_t frames);
  Outcome WaitForEnd(std::unique_lock<std::mutex>& lock);
  Outcome SeekFrame(std::int64_t frame);
  void HaltOutput();
  void CloseIdleOutput();
  std::int64_t ToMs(std::int64_t frames) const;

  const std::unique_ptr<Decoder> decoder_;
  const AudioFormat format_;

  std::mutex output_mutex_;  // opening and closing the output
  const std::unique_ptr<AudioOutput> output_;
  std::mutex decoder_mutex_;  // reading and seeking the decoder

  std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  SampleRing ring_;
  Mode mode_ = Mode::kStopped;
  std::int64_t position_ = 0;   // frames handed to the output
  std::int64_t length_ = 0;     // frames; set to the truth once the end is reached
  std::int64_t decoded_to_ = 0; // frame the decoder reads next
  bool decoded_all_ = false;
  std::size_t silence_after_end_ = 0;  // frames of silence pulled since the last sample
  bool halt_output_ = false;           // the feeder halts the output once playback ended
  bool output_open_ = false;
  std::chrono::steady_clock::time_point idle_since_;  // the output halted then
  bool output_failed_ = false;
  std::chrono::steady_clock::time_point last_pull_;
  bool quit_ = false;
  std::thread feeder_;
};

}  // namespace velmora::audio
