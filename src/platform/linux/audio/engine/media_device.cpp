#include "audio/engine/media_device.h"

#include <algorithm>
#include <future>

#include "process/library_threads.h"
#include "process/signal_free_threads.h"

namespace velmora::audio {

MediaDevice::MediaDevice(std::unique_ptr<Decoder> decoder, std::unique_ptr<AudioOutput> output)
    : MediaDevice(std::move(decoder), std::move(output), Timing{}) {}

MediaDevice::MediaDevice(std::unique_ptr<Decoder> decoder, std::unique_ptr<AudioOutput> output, Timing timing)
    : format_(decoder->format()),
      opened_length_(decoder->frames()),
      timing_(std::move(timing)),
      ahead_(std::move(decoder), format_.channels, format_.fits_16_bits, timing_.ahead.count() * format_.rate / 1000,
             timing_.now),
      output_(std::move(output)) {
  state_.length = opened_length_;
  if (timing_.housekeeper) {
    process::SignalFreeThreads signal_free;
    housekeeper_ = std::thread([this] { RunHousekeeper(); });
  }
}

MediaDevice::~MediaDevice() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (housekeeper_.joinable()) housekeeper_.join();
  std::lock_guard output_lock(output_mutex_);
  output_->Close();
}

std::int64_t MediaDevice::ToMs(std::int64_t frames) const { return frames * 1000 / format_.rate; }

void MediaDevice::Post(const Event& event) {
  Apply(state_, event);
  // Pulls come several times a second and concern nobody who waits.
  if (std::holds_alternative<event::Pulled>(event)) return;
  ++changes_;
  changed_.notify_all();
}

Mode MediaDevice::mode() {
  std::lock_guard lock(mutex_);
  return ModeOf(state_);
}

std::int64_t MediaDevice::LengthMs() {
  std::lock_guard lock(mutex_);
  return ToMs(state_.length);
}

std::int64_t MediaDevice::PositionMs() { return Snapshot().position_ms; }

PlaybackSnapshot MediaDevice::Snapshot() {
  // The output is asked only while it runs, and held open while it is asked.
  std::lock_guard output_lock(output_mutex_);
  bool counts = false;
  {
    std::lock_guard lock(mutex_);
    counts = OutputCounts(state_);
  }
  const std::int64_t heard = counts ? output_->HeardFrames() : 0;
  std::lock_guard lock(mutex_);
  return {ModeOf(state_), ToMs(PositionOf(state_, heard)), ToMs(state_.length)};
}

Outcome MediaDevice::Play(bool wait, std::string* reason) {
  {
    std::lock_guard output_lock(output_mutex_);
    Settle();
    // An output that could not say what it heard, and still cannot, holds
    // sound that closing it would lose: it plays nothing until it can say.
    if (!Recount()) {
      if (reason != nullptr) *reason = "the sound server does not answer";
      return Outcome::kOutputFailed;
    }
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      // At the end there is nothing to play.
      if (ModeOf(state_) != Mode::kPlaying && PositionOf(state_, 0) >= state_.length) return Outcome::kOk;
      if (ModeOf(state_) != Mode::kPlaying) {
        Post(event::Play{timing_.now()});
        start = true;
      }
    }
    std::string why;
    if (start && !StartOutput(why)) {
      if (reason != nullptr) *reason = why;
      return Outcome::kOutputFailed;
    }
  }
  if (!wait) return Outcome::kOk;
  const waited_play::Registration waited(*this);
  const Outcome outcome = WaitForEnd();
  if (outcome != Outcome::kOk && reason != nullptr) {
    std::lock_guard lock(mutex_);
    *reason = state_.failure;
  }
  return outcome;
}

// With output_mutex_ held and the state just made Playing: resumes the
// output, or opens it where it is closed or died while halted.
bool MediaDevice::StartOutput(std::string& reason) {
  bool open = false;
  std::int64_t start = 0;
  {
    std::lock_guard lock(mutex_);
    open = state_.output_open;
    if (const auto* playing = std::get_if<Playing>(&state_.playback)) start = playing->start;
  }
  bool running = false;
  if (open) {
    FillAhead();
    output_->Resume();
    running = output_->Alive();
    if (!running) {
      output_->Close();
      std::lock_guard lock(mutex_);
      Post(event::Closed{});
    }
  }
  if (!running) {
    // A dead output may have pulled before it failed.
    Rewind(start);
    FillAhead();
    {
      std::lock_guard lock(mutex_);
      Post(event::Opening{});
    }
    // The sound server's client and ALSA's plugins start threads of their own here.
    std::promise<void> opened;
    process::RunOnLibraryThread(
        [&] {
          running = output_->Open(format_,
                                  {[this](float* samples, std::size_t frames, std::size_t at_least) {
                                     return Pull(samples, frames, at_least);
                                   },
                                   [this] { Ended(); }, [this] { Lost(); }, ahead_.ready()},
                                  reason);
        },
        [&] { opened.set_value(); });
    opened.get_future().get();
    if (!running && reason.empty()) reason = "the audio output could not be opened";
  }
  const auto buffered = static_cast<std::int64_t>(running ? output_->BufferedFrames() : 0);
  {
    std::lock_guard lock(mutex_);
    Post(event::Started{running, buffered, running ? std::string() : reason});
  }
  if (!running) Rewind(start);
  return running;
}

// Sleeps until playback ends, the output says it is lost, or the output has
// pulled nothing for too long: no periodic wake-ups while it plays.
Outcome MediaDevice::WaitForEnd() {
  std::unique_lock lock(mutex_);
  while (const auto* playing = std::get_if<Playing>(&state_.playback)) {
    auto limit = std::chrono::duration_cast<Clock::duration>(kOutputStall);
    if (playing->drained) limit += std::chrono::seconds(1) * state_.buffered / format_.rate;
    const auto stalled_at = playing->last_pull + limit;
    if (timing_.now() >= stalled_at) {
      Post(event::Lost{"the audio output took no samples for five seconds"});
      break;
    }
    changed_.wait_until(lock, stalled_at);
  }
  return state_.failure.empty() ? Outcome::kOk : Outcome::kOutputFailed;
}

Outcome MediaDevice::Pause() {
  std::lock_guard output_lock(output_mutex_);
  Settle();
  {
    std::lock_guard lock(mutex_);
    // Only playback can be paused; pausing again keeps the pause.
    if (ModeOf(state_) == Mode::kStopped) return Outcome::kWrongMode;
    Post(event::Pause{});
  }
  Settle();
  return Outcome::kOk;
}

void MediaDevice::PauseWait() { Pause(); }

Outcome MediaDevice::Stop() {
  std::lock_guard output_lock(output_mutex_);
  Settle();
  {
    std::lock_guard lock(mutex_);
    Post(event::Stop{});
  }
  Settle();
  return Outcome::kOk;
}

Outcome MediaDevice::SeekMs(std::int64_t ms) {
  std::int64_t frame = 0;
  {
    std::lock_guard lock(mutex_);
    if (ms < 0 || ms > ToMs(state_.length)) return Outcome::kOutOfRange;
    // Round up so that the position reads back as the milliseconds asked for.
    frame = std::min(state_.length, (ms * format_.rate + 999) / 1000);
  }
  return SeekFrame(frame);
}

Outcome MediaDevice::SeekToStart() { return SeekFrame(0); }

Outcome MediaDevice::SeekToEnd() {
  std::int64_t frame = 0;
  {
    std::lock_guard lock(mutex_);
    frame = state_.length;
  }
  return SeekFrame(frame);
}

Outcome MediaDevice::SeekFrame(std::int64_t frame) {
  std::lock_guard output_lock(output_mutex_);
  {
    std::lock_guard lock(mutex_);
    Post(event::Stop{});
  }
  Settle();
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    open = state_.output_open;
  }
  const std::int64_t heard = open ? output_->HeardFrames() : 0;
  {
    std::lock_guard lock(mutex_);
    Post(event::Seek{frame, heard});
  }
  Rewind(frame);
  return Outcome::kOk;
}

// With output_mutex_ held: halts the output of playback that is over, learns
// what was heard and moves the decoder back to the first frame that was not.
void MediaDevice::Settle() {
  {
    std::lock_guard lock(mutex_);
    if (!std::holds_alternative<Halting>(state_.playback)) return;
  }
  output_->Halt();
  const std::int64_t heard = output_->HeardFrames();
  const bool settled = output_->CountSettled();
  std::int64_t position = 0;
  {
    std::lock_guard lock(mutex_);
    Post(event::Halted{heard, timing_.now(), settled});
    position = PositionOf(state_, 0);
  }
  Rewind(position);
}

// With output_mutex_ held and playback halted: asks an output whose count of
// heard frames was not settled once more, and moves the decoder to the first
// frame not heard. False while the count is still not settled.
bool MediaDevice::Recount() {
  {
    std::lock_guard lock(mutex_);
    if (state_.count_settled || !state_.output_open || ModeOf(state_) == Mode::kPlaying) return true;
  }
  const std::int64_t heard = output_->HeardFrames();
  const bool settled = output_->CountSettled();
  std::int64_t position = 0;
  {
    std::lock_guard lock(mutex_);
    Post(event::Recounted{heard, settled});
    position = PositionOf(state_, 0);
  }
  Rewind(position);
  return settled;
}

// With no output pulling: the next pull starts at `frame`, which the
// decoder's thread is asked to read from.
void MediaDevice::Rewind(std::int64_t frame) {
  bool at_end = false;
  {
    std::lock_guard lock(mutex_);
    if (state_.next == frame) return;
    // Past the end the decoder has nothing to give anyway.
    at_end = frame >= state_.length;
    Post(event::Rewound{frame});
  }
  ahead_.Restart(frame, at_end);
}

// With no output pulling: lets the ring fill a little before the output
// starts, so that its first pulls find the sound ready.
void MediaDevice::FillAhead() {
  {
    std::lock_guard lock(mutex_);
    if (state_.decoder_lost) return;
  }
  ahead_.WaitFilled(timing_.fill_wait, timing_.patience);
}

void MediaDevice::SetTroubleLog(std::function<void(const std::string& reason)> log) {
  std::lock_guard lock(mutex_);
  trouble_log_ = std::move(log);
}

std::optional<Clock::time_point> MediaDevice::Housekeep() {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard lock(mutex_);
    if (state_.decoder_lost && !trouble_told_) {
      trouble_told_ = true;
      log = trouble_log_;
    }
  }
  if (log) {
    log("a read of the file did not return in " + std::to_string(kReadLimit.count()) + " seconds: play ended there");
  }
  std::lock_guard output_lock(output_mutex_);
  Settle();
  {
    std::lock_guard lock(mutex_);
    if (!OutputClosable(state_)) return std::nullopt;
    const auto close_at = state_.idle_since + kIdleClose;
    if (timing_.now() < close_at) return close_at;
  }
  output_->Close();
  std::lock_guard lock(mutex_);
  Post(event::Closed{});
  return std::nullopt;
}

// The housekeeping thread: a round after every change, and when an idle
// output is due to close.
void MediaDevice::RunHousekeeper() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    const std::uint64_t seen = changes_;
    lock.unlock();
    const auto due = Housekeep();
    lock.lock();
    const auto woken = [&] { return quit_ || changes_ != seen; };
    if (due) {
      changed_.wait_until(lock, *due, woken);
    } else {
      changed_.wait(lock, woken);
    }
  }
}

// Runs with the output library's lock held, on its thread or on the caller's
// from within Open() or Resume(): copies what the ring holds, and where it
// holds less than the output must have, fills the rest with silence. No lock
// of a command, no allocation, and no wait.
AudioOutput::Pulled MediaDevice::Pull(float* interleaved, std::size_t frames, std::size_t at_least) {
  const Clock::time_point now = timing_.now();
  bool lost = false;
  {
    std::lock_guard lock(mutex_);
    lost = state_.decoder_lost;
  }
  const DecodeAhead::Taken taken =
      lost ? DecodeAhead::Taken{0, DecodeAhead::End::kCut} : ahead_.Take(interleaved, frames);
  auto last = event::Last::kNo;
  std::size_t silence = 0;
  bool given_up = false;
  if (taken.frames < frames) {
    const auto call_started = ahead_.CallStartedAt();
    if (taken.end == DecodeAhead::End::kEnd) {
      last = event::Last::kEnd;
    } else if (taken.end == DecodeAhead::End::kCut) {
      last = event::Last::kCut;
    } else if (call_started && now - *call_started >= kReadLimit) {
      // What was read before plays out, and play ends there.
      given_up = true;
      last = event::Last::kCut;
    } else if (taken.frames < at_least) {
      silence = at_least - taken.frames;
      const auto channels = static_cast<std::size_t>(format_.channels);
      std::fill(interleaved + taken.frames * channels, interleaved + at_least * channels, 0.0f);
    }
  }
  std::lock_guard lock(mutex_);
  if (given_up) Post(event::ReadGivenUp{});
  Post(event::Pulled{static_cast<std::int64_t>(taken.frames), static_cast<std::int64_t>(silence), last, now});
  return {taken.frames + silence, last != event::Last::kNo};
}

// Runs with the output library's lock held: the last frame has been heard.
void MediaDevice::Ended() {
  std::lock_guard lock(mutex_);
  Post(event::LastHeard{});
}

// Runs with the output library's lock held: the output has gone away.
void MediaDevice::Lost() {
  std::lock_guard lock(mutex_);
  Post(event::Lost{"the audio output went away while playing (the sound server stopped, or the device was removed)"});
}

}  // namespace velmora::audio
