#include "audio/media_device.h"

#include "process/signal_free_threads.h"

#include <algorithm>

namespace velmora::audio {
namespace {

using Clock = std::chrono::steady_clock;

// A waiting play gives up when the output has taken nothing for this long,
// in case it died without saying so; past the last pull, the output's buffer
// has that long again to play out. Outputs ask a few times a second.
constexpr auto kOutputStall = std::chrono::seconds(5);
// A halted output is closed after this long without playback.
constexpr auto kIdleClose = std::chrono::seconds(3);

}  // namespace

MediaDevice::MediaDevice(std::unique_ptr<Decoder> decoder, std::unique_ptr<AudioOutput> output)
    : decoder_(std::move(decoder)), format_(decoder_->format()), output_(std::move(output)), length_(decoder_->frames()) {
  process::SignalFreeThreads signal_free;
  housekeeper_ = std::thread([this] { Housekeep(); });
}

MediaDevice::~MediaDevice() {
  {
    std::lock_guard lock(mutex_);
    mode_ = Mode::kStopped;
    quit_ = true;
  }
  changed_.notify_all();
  housekeeper_.join();
  std::lock_guard output_lock(output_mutex_);
  output_->Close();
}

std::int64_t MediaDevice::ToMs(std::int64_t frames) const { return frames * 1000 / format_.rate; }

Mode MediaDevice::mode() {
  std::lock_guard lock(mutex_);
  return mode_;
}

std::int64_t MediaDevice::LengthMs() {
  std::lock_guard lock(mutex_);
  return ToMs(length_);
}

std::int64_t MediaDevice::PositionMs() {
  std::lock_guard output_lock(output_mutex_);
  // Playback that stopped by itself (at the end, or with its output gone) is
  // halted here when the housekeeper has yet to: the position is then what
  // was heard, not where playback started.
  HaltOutput();
  {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::kPlaying || !output_running_) return ToMs(position_);
  }
  const std::int64_t heard = output_->HeardFrames();
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::kPlaying) return ToMs(position_);
  return ToMs(std::clamp(origin_ + heard, position_, std::max(position_, next_frame_)));
}

Outcome MediaDevice::Play(bool wait) {
  {
    std::lock_guard output_lock(output_mutex_);
    std::unique_lock lock(mutex_);
    if (mode_ != Mode::kPlaying) {
      // At the end there is nothing to play.
      if (position_ >= length_) return Outcome::kOk;
      lock.unlock();
      // An output still running after playback ended on its own.
      HaltOutput();
      lock.lock();
      mode_ = Mode::kPlaying;
      output_failed_ = false;
      halt_output_ = false;
      last_pull_ = Clock::now();
      const bool open = output_open_;
      lock.unlock();
      changed_.notify_all();
      // The output opens only when playback needs it, and again if it died
      // while halted.
      bool running = false;
      if (open) {
        output_->Resume();
        running = output_->Alive();
        if (!running) output_->Close();
      }
      if (!running) {
        // A fresh output counts what it hears from where playback stands;
        // a dead one may have pulled before it failed.
        Rewind();
        {
          std::lock_guard inner(mutex_);
          origin_ = position_;
        }
        // The sound server's client and SDL start threads of their own here.
        process::SignalFreeThreads signal_free;
        std::string reason;
        running = output_->Open(
            format_, [this](float* samples, std::size_t frames) { return Pull(samples, frames); }, [this] { Ended(); },
            [this] { Lost(); }, reason);
      }
      const std::size_t buffered = running ? output_->BufferedFrames() : 0;
      lock.lock();
      output_open_ = output_running_ = running;
      buffered_frames_ = static_cast<std::int64_t>(buffered);
      if (!running) {
        mode_ = Mode::kStopped;
        lock.unlock();
        Rewind();
        return Outcome::kOutputFailed;
      }
    }
  }
  if (!wait) return Outcome::kOk;
  std::unique_lock lock(mutex_);
  return WaitForEnd(lock);
}

// Sleeps until playback ends, the output says it is lost, or the output has
// pulled nothing for too long: no periodic wake-ups while it plays.
Outcome MediaDevice::WaitForEnd(std::unique_lock<std::mutex>& lock) {
  while (mode_ == Mode::kPlaying) {
    auto limit = std::chrono::duration_cast<Clock::duration>(kOutputStall);
    if (at_end_) limit += std::chrono::seconds(1) * buffered_frames_ / format_.rate;
    const auto stalled_at = last_pull_ + limit;
    if (Clock::now() >= stalled_at) {
      OutputFailed();
      break;
    }
    changed_.wait_until(lock, stalled_at);
  }
  return output_failed_ ? Outcome::kOutputFailed : Outcome::kOk;
}

// With mutex_ held: playback stops because the output failed; the
// housekeeper halts it.
void MediaDevice::OutputFailed() {
  if (mode_ != Mode::kPlaying) return;
  mode_ = Mode::kStopped;
  output_failed_ = true;
  halt_output_ = true;
  changed_.notify_all();
}

Outcome MediaDevice::Pause() { return Halt(Mode::kPaused); }

Outcome MediaDevice::Stop() { return Halt(Mode::kStopped); }

Outcome MediaDevice::Halt(Mode mode) {
  std::lock_guard output_lock(output_mutex_);
  {
    std::lock_guard lock(mutex_);
    // Only playback can be paused; pausing again keeps the pause.
    if (mode == Mode::kPaused && mode_ == Mode::kStopped) return Outcome::kWrongMode;
    mode_ = mode;
  }
  changed_.notify_all();
  HaltOutput();
  return Outcome::kOk;
}

Outcome MediaDevice::SeekMs(std::int64_t ms) {
  std::int64_t frame = 0;
  {
    std::lock_guard lock(mutex_);
    if (ms < 0 || ms > ToMs(length_)) return Outcome::kOutOfRange;
    // Round up so that the position reads back as the milliseconds asked for.
    frame = std::min(length_, (ms * format_.rate + 999) / 1000);
  }
  return SeekFrame(frame);
}

Outcome MediaDevice::SeekToStart() { return SeekFrame(0); }

Outcome MediaDevice::SeekToEnd() {
  std::int64_t frame = 0;
  {
    std::lock_guard lock(mutex_);
    frame = length_;
  }
  return SeekFrame(frame);
}

Outcome MediaDevice::SeekFrame(std::int64_t frame) {
  std::lock_guard output_lock(output_mutex_);
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    mode_ = Mode::kStopped;
  }
  changed_.notify_all();
  HaltOutput();
  {
    std::lock_guard lock(mutex_);
    open = output_open_;
  }
  // A halted output goes on counting from what it heard.
  const std::int64_t heard = open ? output_->HeardFrames() : 0;
  {
    std::lock_guard lock(mutex_);
    origin_ = frame - heard;
    position_ = frame;
  }
  Rewind();
  return Outcome::kOk;
}

// Moves the decoder to the position, where the next pull starts.
void MediaDevice::Rewind() {
  std::lock_guard decoder_lock(decoder_mutex_);
  std::lock_guard lock(mutex_);
  at_end_ = false;
  if (next_frame_ == position_) return;
  // Past the end the decoder has nothing to give anyway.
  decoder_lost_ = position_ < length_ && !decoder_->Seek(position_);
  next_frame_ = position_;
}

// With output_mutex_ held: halts a running output once playback has stopped,
// learns what was heard and moves the decoder back to the first frame that
// was not.
void MediaDevice::HaltOutput() {
  {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::kPlaying || !output_running_) return;
    output_running_ = false;
    idle_since_ = Clock::now();
  }
  output_->Halt();
  const std::int64_t heard = output_->HeardFrames();
  {
    std::lock_guard lock(mutex_);
    position_ = std::clamp(origin_ + heard, std::min(position_, next_frame_), next_frame_);
  }
  Rewind();
  changed_.notify_all();
}

void MediaDevice::CloseIdleOutput() {
  std::lock_guard output_lock(output_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::kPlaying || !output_open_ || output_running_ || Clock::now() < idle_since_ + kIdleClose) {
      return;
    }
    output_open_ = false;
  }
  output_->Close();
}

// The housekeeping thread: halts the output once playback has ended on its
// own or the output failed, and closes it when it has been idle.
void MediaDevice::Housekeep() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (halt_output_) {
      halt_output_ = false;
      lock.unlock();
      {
        std::lock_guard output_lock(output_mutex_);
        HaltOutput();
      }
      lock.lock();
      continue;
    }
    if (mode_ != Mode::kPlaying && output_open_ && !output_running_) {
      const auto close_at = idle_since_ + kIdleClose;
      if (Clock::now() < close_at) {
        changed_.wait_until(lock, close_at);
      } else {
        lock.unlock();
        CloseIdleOutput();
        lock.lock();
      }
      continue;
    }
    changed_.wait_for(lock, kIdleClose);
  }
}

// Runs with the output library's lock held, on its thread or on the caller's
// from within Open() or Resume(): decodes the frames asked for.
std::size_t MediaDevice::Pull(float* interleaved, std::size_t frames) {
  std::lock_guard decoder_lock(decoder_mutex_);
  {
    std::lock_guard lock(mutex_);
    last_pull_ = Clock::now();
    if (decoder_lost_) {
      at_end_ = true;
      return 0;
    }
  }
  const auto channels = static_cast<std::size_t>(format_.channels);
  std::size_t got = 0;
  while (got < frames) {
    // A read error ends the sound as its end would: what was decoded plays.
    const std::int64_t read = decoder_->Read(interleaved + got * channels, static_cast<std::int64_t>(frames - got));
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  std::lock_guard lock(mutex_);
  next_frame_ += static_cast<std::int64_t>(got);
  if (got < frames) {
    // The true end, whatever the header said.
    at_end_ = true;
    length_ = next_frame_;
  } else {
    length_ = std::max(length_, next_frame_);
  }
  return got;
}

// Runs with the output library's lock held: the output has gone away.
void MediaDevice::Lost() {
  std::lock_guard lock(mutex_);
  OutputFailed();
}

// Runs with the output library's lock held: the last frame has been heard.
void MediaDevice::Ended() {
  {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::kPlaying || !at_end_) return;
    mode_ = Mode::kStopped;
    position_ = length_ = next_frame_;
    halt_output_ = true;
  }
  changed_.notify_all();
}

}  // namespace velmora::audio
