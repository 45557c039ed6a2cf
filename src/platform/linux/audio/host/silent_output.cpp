#include "audio/host/silent_output.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/common/channel_layout.h"
#include "process/signal_free_threads.h"

namespace velmora::audio {
namespace {

using Clock = std::chrono::steady_clock;

// The samples are taken this far ahead of the clock, a period at a time: the
// thread wakes once a period.
constexpr auto kPeriod = std::chrono::milliseconds(50);

class SilentOutput final : public AudioOutput {
 public:
  ~SilentOutput() override { Close(); }

  // Whatever a sound card could place.
  bool Takes(const AudioFormat& format) const override {
    return format.rate > 0 && format.channels > 0 && ChannelMask(format) != 0;
  }

  bool Open(const AudioFormat& format, Callbacks callbacks, std::string&) override {
    Close();
    pull_ = std::move(callbacks.pull);
    ended_ = std::move(callbacks.ended);
    rate_ = format.rate;
    period_frames_ = std::max<std::int64_t>(1, rate_ * kPeriod.count() / 1000);
    scratch_.assign(static_cast<std::size_t>(period_frames_) * static_cast<std::size_t>(format.channels), 0.0f);
    {
      // The sound starts here: the first periods are pulled at once.
      std::lock_guard lock(mutex_);
      quit_ = false;
      pulled_ = heard_ = 0;
      end_ = -1;
      Start();
      PullAhead(0);
    }
    process::SignalFreeThreads signal_free;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // What the clock says was heard is all that was: the rest is dropped.
  void Halt() override {
    std::lock_guard lock(mutex_);
    if (!playing_) return;
    heard_ = HeardNow();
    pulled_ = heard_;
    end_ = -1;
    playing_ = false;
    changed_.notify_all();
  }

  void Resume() override {
    std::lock_guard lock(mutex_);
    if (playing_ || !thread_.joinable()) return;
    Start();
    changed_.notify_all();
  }

  void Close() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      heard_ = HeardNow();
      playing_ = false;
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  bool Alive() override { return thread_.joinable(); }

  std::int64_t HeardFrames() override {
    std::lock_guard lock(mutex_);
    return HeardNow();
  }

  std::size_t BufferedFrames() const override { return static_cast<std::size_t>(period_frames_); }

 private:
  // With the lock held: the clock starts from what has been heard.
  void Start() {
    playing_ = true;
    started_at_ = Clock::now();
    started_from_ = heard_;
  }

  // With the lock held: the frames heard by now, never more than were pulled.
  std::int64_t HeardNow() const {
    if (!playing_) return heard_;
    return std::min(pulled_, started_from_ + FramesIn(Clock::now() - started_at_));
  }

  std::int64_t FramesIn(Clock::duration time) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time).count() * rate_ / 1000000000;
  }

  // When frame `frame` is due, on the clock.
  Clock::time_point DueAt(std::int64_t frame) const {
    return started_at_ + std::chrono::nanoseconds((frame - started_from_) * 1000000000 / rate_);
  }

  // The output's thread: keeps a period pulled ahead of the clock, sleeps
  // until the next period is due, and tells the end once its last frame is.
  void Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (!playing_) {
        changed_.wait(lock);
        continue;
      }
      const Clock::time_point now = Clock::now();
      const std::int64_t heard = std::min(pulled_, started_from_ + FramesIn(now - started_at_));
      if (end_ >= 0) {
        if (heard >= end_) {
          heard_ = end_;
          playing_ = false;
          end_ = -1;
          ended_();
          continue;
        }
        changed_.wait_until(lock, DueAt(end_));
        continue;
      }
      PullAhead(heard);
      if (end_ < 0) changed_.wait_until(lock, DueAt(pulled_ - period_frames_));
    }
  }

  // With the lock held: pulls until two periods beyond `heard` are pulled,
  // or the sound has ended. The clock waits for nothing: a period pulled is
  // a period played, silence where the sound was not ready.
  void PullAhead(std::int64_t heard) {
    while (end_ < 0 && pulled_ < heard + 2 * period_frames_) {
      const auto wanted = static_cast<std::size_t>(period_frames_);
      const Pulled got = pull_(scratch_.data(), wanted, wanted);
      pulled_ += static_cast<std::int64_t>(got.frames);
      if (got.ended) end_ = pulled_;
    }
  }

  Pull pull_;
  Ended ended_;
  int rate_ = 1;
  std::int64_t period_frames_ = 1;
  std::vector<float> scratch_;
  std::thread thread_;

  std::mutex mutex_;  // everything below; held while pulling, as an output library's lock would be
  std::condition_variable changed_;
  bool quit_ = false;
  bool playing_ = false;
  Clock::time_point started_at_;   // the clock started, or went on, then
  std::int64_t started_from_ = 0;  // from this frame
  std::int64_t pulled_ = 0;        // frames pulled since Open that may still be heard
  std::int64_t heard_ = 0;         // frames heard, while not playing
  std::int64_t end_ = -1;          // the frame after the last, once a pull came up short
};

}  // namespace

std::unique_ptr<AudioOutput> MakeSilentOutput() { return std::make_unique<SilentOutput>(); }

}  // namespace velmora::audio
