// The media device's rules, on a decoder and an output of the test's own:
// the output pulls and hears frames only when a step says so, and the clock
// moves only when a step moves it. No sound server, no sleeps.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/common/sixteen_bits.h"
#include "audio/engine/media_device.h"

namespace velmora::audio {
namespace {

// A thousand frames a second: a frame is a millisecond.
constexpr int kRate = 1000;
constexpr std::int64_t kLength = 1000;

// A read that waits, in the decoder's thread, until the test lets it go:
// shared by the test and the decoder, which may outlive the device.
class Gate {
 public:
  // Bounds a wait that only a broken program reaches.
  static constexpr auto kLimit = std::chrono::seconds(10);

  // The decoder's side: waits for Release(), at most kLimit.
  void Block() {
    std::unique_lock lock(mutex_);
    blocked_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kLimit, [this] { return released_; })) timed_out_ = true;
    blocked_ = false;
    changed_.notify_all();
  }
  void Destroyed() {
    std::lock_guard lock(mutex_);
    destroyed_ = true;
    changed_.notify_all();
  }
  // A read begins after the one that waited.
  void ReadAgain() {
    std::lock_guard lock(mutex_);
    read_again_ = true;
    changed_.notify_all();
  }

  // The test's side.
  bool WaitBlocked() {
    return Wait([this] { return blocked_; });
  }
  bool WaitDestroyed() {
    return Wait([this] { return destroyed_; });
  }
  bool WaitReadAgain() {
    return Wait([this] { return read_again_; });
  }
  bool blocked() {
    std::lock_guard lock(mutex_);
    return blocked_;
  }
  bool timed_out() {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  template <typename Done>
  bool Wait(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, done);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool blocked_ = false;
  bool released_ = false;
  bool timed_out_ = false;
  bool destroyed_ = false;
  bool read_again_ = false;
};

// Frame n holds the sample n + 1, so that the output can tell which frames
// it got, and silence from the first frame.
class CountingDecoder final : public Decoder {
 public:
  struct Faults {
    std::int64_t read_fails_at = -1;  // reading at this frame fails
    bool seek_fails = false;
    bool seeks_to_start = false;  // when seeks fail: all but those to the first frame
    std::int64_t blocks_at = -1;  // the first read at this frame waits for the gate
  };
  CountingDecoder(Faults faults, std::shared_ptr<Gate> gate) : faults_(faults), gate_(std::move(gate)) {}
  ~CountingDecoder() override {
    if (gate_) gate_->Destroyed();
  }
  AudioFormat format() const override { return {kRate, 1, 0, false}; }
  std::int64_t frames() const override { return kLength; }
  std::int64_t Read(float* interleaved, std::int64_t frames) override {
    if (next_ == faults_.read_fails_at) return -1;
    if (blocked_) gate_->ReadAgain();
    blocked_ = false;
    if (next_ == faults_.blocks_at && gate_) {
      faults_.blocks_at = -1;
      gate_->Block();
      blocked_ = true;
    }
    std::int64_t read = 0;
    while (read < frames && next_ < kLength && next_ != faults_.read_fails_at && next_ != faults_.blocks_at) {
      interleaved[read++] = static_cast<float>(++next_);
    }
    return read;
  }
  bool Seek(std::int64_t frame) override {
    if (faults_.seek_fails && !(faults_.seeks_to_start && frame == 0)) return false;
    next_ = frame;
    return true;
  }

 private:
  Faults faults_;
  const std::shared_ptr<Gate> gate_;
  bool blocked_ = false;
  std::int64_t next_ = 0;
};

constexpr std::int64_t kSilence = -1;

// What the test output saw, kept by the test beyond the device's life.
struct OutputLog {
  std::vector<std::int64_t> delivered;  // every frame pulled, in order
  std::vector<std::int64_t> heard;      // every frame heard, in order
  int opens = 0;
  int halts = 0;
};

class SteppedOutput final : public AudioOutput {
 public:
  SteppedOutput(OutputLog& log, std::string refusal) : log_(log), refusal_(std::move(refusal)) {}
  bool Takes(const AudioFormat&) const override { return true; }
  bool Open(const AudioFormat&, Callbacks callbacks, std::string& reason) override {
    if (!refusal_.empty()) {
      reason = refusal_;
      return false;
    }
    ++log_.opens;
    pull_ = std::move(callbacks.pull);
    ended_ = std::move(callbacks.ended);
    lost_ = std::move(callbacks.lost);
    ready_ = callbacks.ready;
    alive_ = true;
    halted_ = false;
    held_.clear();
    heard_ = 0;
    drained_ = false;
    if (play_all_at_open_) {
      PullFrames(kLength + 1);
      HearFrames(kLength + 1);
    }
    if (lose_at_open_) Lose();
    return true;
  }
  void Halt() override {
    ++log_.halts;
    halted_ = true;
    // Frozen, the server does not answer: all that was pulled counts as
    // heard until it does.
    if (frozen_) {
      unsettled_ = true;
      return;
    }
    held_.clear();  // what was pulled and not heard is dropped
  }
  void Resume() override { halted_ = false; }
  void Close() override { pull_ = nullptr; }
  bool Alive() override { return alive_; }
  std::int64_t HeardFrames() override {
    // Answering again, or known to be gone: what was held is dropped.
    if (unsettled_ && (!frozen_ || !alive_)) {
      unsettled_ = false;
      held_.clear();
    }
    return heard_ + (unsettled_ ? static_cast<std::int64_t>(held_.size()) : 0);
  }
  bool CountSettled() override { return !unsettled_; }
  std::size_t BufferedFrames() const override { return 100; }

  // The steps. An output that must have `frames` now, or (`all` false) one
  // that takes what is ready.
  void PullFrames(std::int64_t frames, bool all = true) {
    if (!pull_ || halted_) return;
    std::vector<float> buffer(static_cast<std::size_t>(frames));
    const AudioOutput::Pulled pulled = pull_(buffer.data(), buffer.size(), all ? buffer.size() : 0);
    const auto got = static_cast<std::int64_t>(pulled.frames);
    for (std::int64_t i = 0; i < got; ++i) {
      const auto frame = static_cast<std::int64_t>(buffer[static_cast<std::size_t>(i)]) - 1;
      log_.delivered.push_back(frame);
      held_.push_back(frame);
    }
    drained_ = drained_ || pulled.ended;
    EndIfDone();
  }
  void HearFrames(std::int64_t frames) {
    if (halted_) return;
    while (frames-- > 0 && !held_.empty()) {
      log_.heard.push_back(held_.front());
      held_.erase(held_.begin());
      ++heard_;
    }
    EndIfDone();
  }
  // Whether the device says that more is ready, within `limit`; reads its
  // word, as an output waiting on it does.
  bool WaitReady(std::chrono::milliseconds limit) {
    pollfd ready = {ready_, POLLIN, 0};
    if (ready_ < 0 || poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    std::uint64_t told = 0;
    return read(ready_, &told, sizeof told) == sizeof told && told > 0;
  }
  bool ended() const { return drained_ || ended_seen_; }
  void Lose() {
    alive_ = false;
    if (lost_) lost_();
  }
  void SendEnded() { ended_(); }
  void Refuse(std::string reason) { refusal_ = std::move(reason); }
  void PlayAllAtOpen() { play_all_at_open_ = true; }
  void LoseAtOpen() { lose_at_open_ = true; }
  void Freeze(bool frozen) { frozen_ = frozen; }

 private:
  void EndIfDone() {
    if (drained_ && held_.empty() && !halted_ && alive_) {
      drained_ = false;
      ended_seen_ = true;
      ended_();
    }
  }
  OutputLog& log_;
  std::string refusal_;
  Pull pull_;
  Ended ended_;
  Lost lost_;
  int ready_ = -1;
  bool alive_ = true;
  bool halted_ = false;
  bool drained_ = false;
  bool ended_seen_ = false;
  bool play_all_at_open_ = false;
  bool lose_at_open_ = false;
  bool frozen_ = false;
  bool unsettled_ = false;
  std::vector<std::int64_t> held_;
  std::int64_t heard_ = 0;
};

enum class Do {
  kPlay,
  kPlayAndWait,
  kPause,
  kStop,
  kSeek,
  kPull,
  kPullReady,  // what is ready, none of it silence
  kHear,
  kLose,
  kLateEnd,
  kRefuse,
  kPlayAllAtOpen,
  kLoseAtOpen,
  kHousekeep,
  kWait,
  kFreeze,
  kThaw
};
struct Step {
  Do what;
  std::int64_t n = 0;              // frames, milliseconds
  Outcome outcome = Outcome::kOk;  // of a command
};

// Frames first..last-1, in order.
std::vector<std::int64_t> Frames(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> frames;
  for (std::int64_t frame = first; frame < last; ++frame) frames.push_back(frame);
  return frames;
}
std::vector<std::int64_t> Join(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  CountingDecoder::Faults faults;
  std::vector<Step> steps;
  Mode mode;
  std::int64_t position;
  std::vector<std::int64_t> delivered;
  std::vector<std::int64_t> heard;
  std::int64_t length = kLength;
  int opens = 1;
};

class Engine {
 public:
  // Play waits this long for the ring to fill: long enough that a decoder
  // that does not stall always fills it, however busy the machine.
  explicit Engine(const Case& c, std::chrono::milliseconds fill_wait = Gate::kLimit,
                  std::shared_ptr<Gate> gate = nullptr) {
    auto output = std::make_unique<SteppedOutput>(log_, "");
    output_ = output.get();
    MediaDevice::Timing timing;
    // (The decoder's thread reads the clock too.)
    timing.now = [this] { return Clock::time_point(Clock::duration(now_.load())); };
    timing.housekeeper = false;
    // The whole file fits in the ring: what a pull gets does not depend on
    // how far the decoder's thread has come.
    timing.ahead = std::chrono::milliseconds(2 * kLength);
    timing.fill_wait = fill_wait;
    // Play waits for a decoder at work as long as it takes to fill the ring;
    // a stall is a call that has run this long on the test's clock.
    timing.patience = Gate::kLimit;
    device_.emplace(std::make_unique<CountingDecoder>(c.faults, std::move(gate)), std::move(output), timing);
    device_->SetTroubleLog([this](const std::string& reason) { troubles_.push_back(reason); });
  }
  void Take(const Step& step) {
    MediaDevice& device = *device_;
    switch (step.what) {
      case Do::kPlay: EXPECT_EQ(device.Play(false, &reason_), step.outcome); break;
      case Do::kPlayAndWait: EXPECT_EQ(device.Play(true, &reason_), step.outcome); break;
      case Do::kPause: EXPECT_EQ(device.Pause(), step.outcome); break;
      case Do::kStop: EXPECT_EQ(device.Stop(), step.outcome); break;
      case Do::kSeek: EXPECT_EQ(device.SeekMs(step.n), step.outcome); break;
      case Do::kPull: output_->PullFrames(step.n); break;
      case Do::kPullReady: output_->PullFrames(step.n, false); break;
      case Do::kHear: output_->HearFrames(step.n); break;
      case Do::kLose: output_->Lose(); break;
      case Do::kLateEnd: output_->SendEnded(); break;
      case Do::kRefuse: output_->Refuse("the test output refuses"); break;
      case Do::kPlayAllAtOpen: output_->PlayAllAtOpen(); break;
      case Do::kLoseAtOpen: output_->LoseAtOpen(); break;
      case Do::kHousekeep: device.Housekeep(); break;
      case Do::kWait: now_ += Clock::duration(std::chrono::milliseconds(step.n)).count(); break;
      case Do::kFreeze: output_->Freeze(true); break;
      case Do::kThaw: output_->Freeze(false); break;
    }
  }
  MediaDevice& device() { return *device_; }
  SteppedOutput& output() { return *output_; }
  const OutputLog& log() const { return log_; }
  const std::string& reason() const { return reason_; }
  const std::vector<std::string>& troubles() const { return troubles_; }
  void Close() { device_.reset(); }

 private:
  std::atomic<Clock::rep> now_{Clock::now().time_since_epoch().count()};
  std::vector<std::string> troubles_;
  OutputLog log_;
  SteppedOutput* output_ = nullptr;
  std::string reason_;
  std::optional<MediaDevice> device_;
};

TEST(EngineRules, EventsGiveTheModePositionAndFrames) {
  using enum Do;
  const Case cases[] = {
      {"pause in the middle, then play to the end",
       {},
       {{kPlay}, {kPull, 400}, {kHear, 250}, {kPause}, {kPlay}, {kPull, 1000}, {kHear, 1000}},
       Mode::kStopped,
       1000,
       Join(Frames(0, 400), Frames(250, 1000)),
       Frames(0, 1000)},
      {"pause at the first frame, before anything is heard",
       {},
       {{kPlay}, {kPull, 300}, {kPause}, {kPlay}, {kPull, 100}, {kHear, 100}},
       Mode::kPlaying,
       100,
       Join(Frames(0, 300), Frames(0, 100)),
       Frames(0, 100)},
      {"pause at the last frame, then play the one left",
       {},
       {{kPlay}, {kPull, 1000}, {kHear, 999}, {kPause}, {kPlay}, {kPull, 10}, {kHear, 10}},
       Mode::kStopped,
       1000,
       Join(Frames(0, 1000), Frames(999, 1000)),
       Frames(0, 1000)},
      {"pause in the last buffer, after the decoder gave its last frame",
       {},
       {{kPlay}, {kPull, 1200}, {kHear, 950}, {kPause}, {kPlay}, {kPull, 100}, {kHear, 100}},
       Mode::kStopped,
       1000,
       Join(Frames(0, 1000), Frames(950, 1000)),
       Frames(0, 1000)},
      {"the end reported while paused changes nothing",
       {},
       {{kPlay}, {kPull, 1200}, {kHear, 600}, {kPause}, {kLateEnd}},
       Mode::kPaused,
       600,
       Frames(0, 1000),
       Frames(0, 600)},
      {"pausing twice keeps the pause; a stopped device does not pause",
       {},
       {{kPlay}, {kPull, 100}, {kHear, 50}, {kPause}, {kPause}, {kStop}, {kPause, 0, Outcome::kWrongMode}},
       Mode::kStopped,
       50,
       Frames(0, 100),
       Frames(0, 50)},
      {"stop in the middle, play goes on from there",
       {},
       {{kPlay}, {kPull, 400}, {kHear, 250}, {kStop}, {kPlay}, {kPull, 10}, {kHear, 10}},
       Mode::kPlaying,
       260,
       Join(Frames(0, 400), Frames(250, 260)),
       Frames(0, 260)},
      {"seek to the first frame, the middle and the end while playing",
       {},
       {{kPlay},
        {kPull, 300},
        {kHear, 100},
        {kSeek, 0},
        {kSeek, 500},
        {kPlay},
        {kPull, 10},
        {kHear, 10},
        {kSeek, 1000},
        {kPlay}},
       Mode::kStopped,
       1000,
       Join(Frames(0, 300), Frames(500, 510)),
       Join(Frames(0, 100), Frames(500, 510))},
      {"a seek past the end fails and moves nothing",
       {},
       {{kPlay},
        {kPull, 300},
        {kHear, 200},
        {kPause},
        {kSeek, 1001, Outcome::kOutOfRange},
        {kSeek, -1, Outcome::kOutOfRange}},
       Mode::kPaused,
       200,
       Frames(0, 300),
       Frames(0, 200)},
      {"at the end play plays nothing",
       {},
       {{kSeek, 1000}, {kPlay}, {kPull, 10}},
       Mode::kStopped,
       1000,
       {},
       {},
       kLength,
       0},
      {"the output lost while playing stops at what was heard; play opens it again",
       {},
       {{kPlay}, {kPull, 400}, {kHear, 300}, {kLose}, {kHousekeep}, {kPlay}, {kPull, 100}, {kHear, 100}},
       Mode::kPlaying,
       400,
       Join(Frames(0, 400), Frames(300, 400)),
       Frames(0, 400),
       kLength,
       2},
      {"an output that cannot open fails play and keeps the position",
       {},
       {{kPlay}, {kPull, 400}, {kHear, 300}, {kLose}, {kRefuse}, {kPlay, 0, Outcome::kOutputFailed}},
       Mode::kStopped,
       300,
       Frames(0, 400),
       Frames(0, 300)},
      {"the decoder failing half way ends the sound there",
       {.read_fails_at = 600},
       {{kPlay}, {kPull, 1000}, {kHear, 1000}, {kHousekeep}},
       Mode::kStopped,
       600,
       Frames(0, 600),
       Frames(0, 600),
       600},
      {"a decoder that cannot seek at all ends where the pause was, and keeps its length",
       {.seek_fails = true},
       {{kPlay}, {kPull, 400}, {kHear, 200}, {kPause}, {kPlay}, {kPull, 100}, {kHear, 100}},
       Mode::kStopped,
       200,
       Frames(0, 400),
       Frames(0, 200)},
      {"a decoder that seeks only to the first frame reads up to where the pause was",
       {.seek_fails = true, .seeks_to_start = true},
       {{kPlay}, {kPull, 400}, {kHear, 250}, {kPause}, {kPlay}, {kPull, 1000}, {kHear, 1000}},
       Mode::kStopped,
       1000,
       Join(Frames(0, 400), Frames(250, 1000)),
       Frames(0, 1000)},
      {"a place the decoder cannot reach plays nothing, and the length stays",
       {.seek_fails = true},
       {{kSeek, 500}, {kPlay}, {kPull, 100}, {kHear, 100}, {kHousekeep}},
       Mode::kStopped,
       500,
       {},
       {}},
      {"an output idle for three seconds is closed, and opened again to play",
       {},
       {{kPlay},
        {kPull, 100},
        {kHear, 100},
        {kPause},
        {kWait, 2900},
        {kHousekeep},
        {kWait, 200},
        {kHousekeep},
        {kPlay},
        {kPull, 10},
        {kHear, 10}},
       Mode::kPlaying,
       110,
       Frames(0, 110),
       Frames(0, 110),
       kLength,
       2},
      {"a halted output kept open resumes without opening again",
       {},
       {{kPlay}, {kPull, 100}, {kHear, 100}, {kPause}, {kWait, 2900}, {kHousekeep}, {kPlay}, {kPull, 10}, {kHear, 10}},
       Mode::kPlaying,
       110,
       Frames(0, 110),
       Frames(0, 110)},
      {"a halt the output could not confirm keeps it open past the idle time; once it can, play goes on from "
       "the first frame not heard",
       {},
       {{kPlay},
        {kPull, 400},
        {kHear, 250},
        {kFreeze},
        {kPause},
        {kWait, 3100},
        {kHousekeep},
        {kThaw},
        {kPlay},
        {kPull, 1000},
        {kHear, 1000}},
       Mode::kStopped,
       1000,
       Join(Frames(0, 400), Frames(250, 1000)),
       Frames(0, 1000)},
      {"play while the output still cannot say what it heard fails, and keeps the output",
       {},
       {{kPlay},
        {kPull, 400},
        {kHear, 250},
        {kFreeze},
        {kStop},
        {kPlay, 0, Outcome::kOutputFailed},
        {kWait, 3100},
        {kHousekeep},
        {kThaw},
        {kPlay},
        {kPull, 100},
        {kHear, 100}},
       Mode::kPlaying,
       350,
       Join(Frames(0, 400), Frames(250, 350)),
       Frames(0, 350)},
      {"an output gone while its count was unsettled is opened again at what it last heard",
       {},
       {{kPlay}, {kPull, 400}, {kHear, 250}, {kFreeze}, {kPause}, {kLose}, {kPlay}, {kPull, 100}, {kHear, 100}},
       Mode::kPlaying,
       350,
       Join(Frames(0, 400), Frames(250, 350)),
       Frames(0, 350),
       kLength,
       2},
      {"a seek while the count is unsettled plays from the frame sought",
       {},
       {{kPlay},
        {kPull, 400},
        {kHear, 250},
        {kFreeze},
        {kPause},
        {kSeek, 600},
        {kThaw},
        {kPlay},
        {kPull, 100},
        {kHear, 100}},
       Mode::kPlaying,
       700,
       Join(Frames(0, 400), Frames(600, 700)),
       Join(Frames(0, 250), Frames(600, 700))},
      {"play and wait returns once the last frame is heard",
       {},
       {{kPlayAllAtOpen}, {kPlayAndWait}},
       Mode::kStopped,
       1000,
       Frames(0, 1000),
       Frames(0, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine(c);
    for (const Step& step : c.steps) engine.Take(step);
    EXPECT_EQ(engine.device().mode(), c.mode);
    EXPECT_EQ(engine.device().PositionMs(), c.position);
    EXPECT_EQ(engine.device().LengthMs(), c.length);
    EXPECT_EQ(engine.log().delivered, c.delivered);
    EXPECT_EQ(engine.log().heard, c.heard);
    EXPECT_EQ(engine.log().opens, c.opens);
  }
}

// A query while playback has stopped by itself (the output lost, the end
// heard) reads the position and halts nothing; the housekeeper halts it.
TEST(EngineRules, QueriesChangeNothing) {
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "lost" : "ended");
    Engine engine(Case{"", {}, {}, Mode::kStopped, 0, {}, {}});
    for (const Step& step : {Step{Do::kPlay}, Step{Do::kPull, lost ? 400 : 1200}, Step{Do::kHear, lost ? 300 : 1000}}) {
      engine.Take(step);
    }
    if (lost) engine.Take({Do::kLose});
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(engine.device().mode(), Mode::kStopped);
      EXPECT_EQ(engine.device().PositionMs(), lost ? 300 : 1000);
      EXPECT_EQ(engine.log().halts, 0);
    }
    engine.Take({Do::kHousekeep});
    EXPECT_EQ(engine.log().halts, 1);
    EXPECT_EQ(engine.device().PositionMs(), lost ? 300 : 1000);
  }
}

// Why play failed reaches the caller: the output's own words, or what the
// device saw.
TEST(EngineRules, PlayFailuresSayWhy) {
  Engine refused(Case{"", {}, {}, Mode::kStopped, 0, {}, {}});
  refused.Take({Do::kRefuse});
  refused.Take({Do::kPlay, 0, Outcome::kOutputFailed});
  EXPECT_EQ(refused.reason(), "the test output refuses");

  // An output lost at once ends a waiting play with the device's reason.
  Engine lost(Case{"", {}, {}, Mode::kStopped, 0, {}, {}});
  lost.Take({Do::kLoseAtOpen});
  lost.Take({Do::kPlayAndWait, 0, Outcome::kOutputFailed});
  EXPECT_EQ(lost.device().mode(), Mode::kStopped);
  EXPECT_NE(lost.reason().find("went away"), std::string::npos) << lost.reason();
}

// The frames heard, silence left out.
std::vector<std::int64_t> Sound(const std::vector<std::int64_t>& frames) {
  std::vector<std::int64_t> sound;
  for (const std::int64_t frame : frames) {
    if (frame != kSilence) sound.push_back(frame);
  }
  return sound;
}

// A read that stalls is heard as a gap: the position stays at the last
// frame heard while the output plays silence, and once the read returns,
// play goes on from the next frame, none lost and none twice.
TEST(EngineRules, AStalledReadIsHeardAsAGap) {
  auto gate = std::make_shared<Gate>();
  // Play gives a stalled decoder a quarter of a second to fill the ring.
  Engine engine(Case{"", {.blocks_at = 300}, {}, Mode::kStopped, 0, {}, {}}, std::chrono::milliseconds(250), gate);
  ASSERT_TRUE(gate->WaitBlocked());
  MediaDevice& device = engine.device();
  engine.Take({Do::kPlay});
  engine.Take({Do::kWait, Gate::kLimit.count() * 1000});
  engine.Take({Do::kPull, 500});
  // What the ring held before the stall, then silence.
  const std::vector<std::int64_t> before = Sound(engine.log().delivered);
  const auto ready = static_cast<std::int64_t>(before.size());
  ASSERT_GT(ready, 0);
  ASSERT_LE(ready, 300);
  EXPECT_EQ(before, Frames(0, ready));
  ASSERT_EQ(engine.log().delivered.size(), 500u);
  EXPECT_EQ(engine.log().delivered.back(), kSilence);
  // Within the sound the position moves; within the gap it does not.
  engine.Take({Do::kHear, ready / 2});
  EXPECT_EQ(device.PositionMs(), ready / 2);
  engine.Take({Do::kHear, 500 - ready / 2});
  EXPECT_EQ(device.PositionMs(), ready);

  // The read returns: the sound goes on behind the gap, and the position
  // follows it, the gap left out.
  gate->Release();
  // (Past the read that waited, no call has run long on the test's clock.)
  ASSERT_TRUE(gate->WaitReadAgain());
  engine.Take({Do::kPull, 600});
  engine.Take({Do::kHear, 100});
  EXPECT_EQ(device.PositionMs(), ready + 100);
  engine.Take({Do::kPause});
  EXPECT_EQ(device.PositionMs(), ready + 100);
  engine.Take({Do::kPlay});
  engine.Take({Do::kPull, 2000});
  engine.Take({Do::kHear, 2000});
  engine.Take({Do::kHousekeep});
  EXPECT_FALSE(gate->timed_out());
  EXPECT_EQ(device.mode(), Mode::kStopped);
  EXPECT_EQ(device.PositionMs(), kLength);
  EXPECT_EQ(device.LengthMs(), kLength);
  EXPECT_EQ(Sound(engine.log().heard), Frames(0, kLength));
  EXPECT_TRUE(engine.troubles().empty());
}

// An output that can wait takes only what is ready: a pull never waits for
// the decoder and adds no silence of its own, and the device's word that
// more is ready comes once the decoder has more, after which play goes on
// from the next frame.
TEST(EngineRules, APullTakesWhatIsReadyAndIsToldWhenMoreIs) {
  auto gate = std::make_shared<Gate>();
  Engine engine(Case{"", {.blocks_at = 300}, {}, Mode::kStopped, 0, {}, {}}, std::chrono::milliseconds(250), gate);
  ASSERT_TRUE(gate->WaitBlocked());
  MediaDevice& device = engine.device();
  SteppedOutput& output = engine.output();
  engine.Take({Do::kPlay});
  engine.Take({Do::kPullReady, 500});
  // The read still waits, and the pull has returned with what came before it.
  EXPECT_TRUE(gate->blocked());
  const std::vector<std::int64_t> before = engine.log().delivered;
  ASSERT_GT(before.size(), 0u);
  ASSERT_LE(before.size(), 300u);
  EXPECT_EQ(before, Frames(0, static_cast<std::int64_t>(before.size())));
  EXPECT_FALSE(output.WaitReady(std::chrono::milliseconds(0))) << "ready while nothing more was";
  engine.Take({Do::kPullReady, 500});
  EXPECT_EQ(engine.log().delivered, before) << "a pull with nothing ready took something";

  gate->Release();
  for (int pulls = 0; !output.ended() && pulls < 100; ++pulls) {
    ASSERT_TRUE(output.WaitReady(Gate::kLimit)) << "not told that more was ready";
    engine.Take({Do::kPullReady, 2000});
    engine.Take({Do::kHear, 2000});
  }
  engine.Take({Do::kHousekeep});
  EXPECT_EQ(engine.log().delivered, Frames(0, kLength));
  EXPECT_EQ(device.mode(), Mode::kStopped);
  EXPECT_EQ(device.PositionMs(), kLength);
}

// Every command answers while a read stalls (each returns while the read
// still waits), and what the read brings once it returns was read for a
// place left since: it is never heard.
TEST(EngineRules, NoCommandWaitsForAStalledRead) {
  auto gate = std::make_shared<Gate>();
  Engine engine(Case{"", {.blocks_at = 300}, {}, Mode::kStopped, 0, {}, {}}, std::chrono::milliseconds(250), gate);
  ASSERT_TRUE(gate->WaitBlocked());
  MediaDevice& device = engine.device();
  engine.Take({Do::kPlay});
  engine.Take({Do::kWait, Gate::kLimit.count() * 1000});
  engine.Take({Do::kPull, 500});
  engine.Take({Do::kHear, 500});
  const std::int64_t ready = device.PositionMs();
  ASSERT_GT(ready, 20);
  ASSERT_LE(ready, 300);

  engine.Take({Do::kPause});
  EXPECT_EQ(device.mode(), Mode::kPaused);
  EXPECT_EQ(device.PositionMs(), ready);
  engine.Take({Do::kPlay});
  engine.Take({Do::kPull, 100});
  engine.Take({Do::kHear, 100});
  EXPECT_EQ(device.PositionMs(), ready);
  engine.Take({Do::kStop});
  engine.Take({Do::kSeek, 100});
  engine.Take({Do::kPlay});
  engine.Take({Do::kSeek, ready - 20});
  EXPECT_EQ(device.mode(), Mode::kStopped);
  EXPECT_EQ(device.PositionMs(), ready - 20);
  EXPECT_EQ(device.LengthMs(), kLength);
  EXPECT_TRUE(gate->blocked());

  gate->Release();
  ASSERT_TRUE(gate->WaitReadAgain());
  engine.Take({Do::kPlay});
  engine.Take({Do::kPull, 2000});
  engine.Take({Do::kHear, 2000});
  engine.Take({Do::kHousekeep});
  EXPECT_FALSE(gate->timed_out());
  EXPECT_EQ(device.PositionMs(), kLength);
  EXPECT_EQ(Sound(engine.log().heard), Join(Frames(0, ready), Frames(ready - 20, kLength)));
}

// A read that has not returned after 30 seconds ends play there, as the end
// of the file would, and the log says why; the length stays. Closing the
// device does not wait for the stuck read, whose thread lets the decoder go
// once it returns.
TEST(EngineRules, AReadStuckForThirtySecondsEndsPlayAndIsLeftBehind) {
  auto gate = std::make_shared<Gate>();
  Engine engine(Case{"", {.blocks_at = 300}, {}, Mode::kStopped, 0, {}, {}}, std::chrono::milliseconds(250), gate);
  ASSERT_TRUE(gate->WaitBlocked());
  MediaDevice& device = engine.device();
  engine.Take({Do::kPlay});
  engine.Take({Do::kWait, 10'000});
  engine.Take({Do::kPull, 400});
  engine.Take({Do::kHear, 400});
  const std::int64_t ready = device.PositionMs();
  ASSERT_GT(ready, 0);
  engine.Take({Do::kWait, 19'000});
  engine.Take({Do::kPull, 100});
  engine.Take({Do::kHear, 100});
  engine.Take({Do::kHousekeep});
  EXPECT_EQ(device.mode(), Mode::kPlaying);
  EXPECT_TRUE(engine.troubles().empty());

  engine.Take({Do::kWait, 1'000});
  engine.Take({Do::kPull, 100});
  engine.Take({Do::kHear, 100});
  engine.Take({Do::kHousekeep});
  EXPECT_EQ(device.mode(), Mode::kStopped);
  EXPECT_EQ(device.PositionMs(), ready);
  EXPECT_EQ(device.LengthMs(), kLength);
  ASSERT_EQ(engine.troubles().size(), 1u);
  EXPECT_NE(engine.troubles()[0].find("30 seconds"), std::string::npos) << engine.troubles()[0];
  // Play again plays nothing more, and ends at once.
  const std::size_t delivered = engine.log().delivered.size();
  engine.Take({Do::kPlay});
  engine.Take({Do::kPull, 100});
  engine.Take({Do::kHear, 100});
  engine.Take({Do::kHousekeep});
  EXPECT_EQ(device.mode(), Mode::kStopped);
  EXPECT_EQ(device.PositionMs(), ready);
  EXPECT_EQ(engine.log().delivered.size(), delivered);
  EXPECT_EQ(Sound(engine.log().heard), Frames(0, ready));

  engine.Close();
  EXPECT_TRUE(gate->blocked());
  gate->Release();
  EXPECT_TRUE(gate->WaitDestroyed());
  EXPECT_FALSE(gate->timed_out());
  EXPECT_EQ(engine.troubles().size(), 1u);
}

// A stereo sound of the test's own, in 16 bits or not as the test says.
class SamplesDecoder final : public Decoder {
 public:
  SamplesDecoder(std::vector<float> samples, bool fits_16_bits) : samples_(std::move(samples)), fits_(fits_16_bits) {}
  AudioFormat format() const override { return {kRate, 2, 0, fits_}; }
  std::int64_t frames() const override { return static_cast<std::int64_t>(samples_.size() / 2); }
  std::int64_t Read(float* interleaved, std::int64_t frames) override {
    const std::size_t count = std::min(static_cast<std::size_t>(frames) * 2, samples_.size() - next_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), count, interleaved);
    next_ += count;
    return static_cast<std::int64_t>(count / 2);
  }
  bool Seek(std::int64_t frame) override {
    next_ = static_cast<std::size_t>(frame) * 2;
    return true;
  }

 private:
  const std::vector<float> samples_;
  const bool fits_;
  std::size_t next_ = 0;
};

// Keeps the samples it pulls.
class KeepingOutput final : public AudioOutput {
 public:
  bool Takes(const AudioFormat&) const override { return true; }
  bool Open(const AudioFormat&, Callbacks callbacks, std::string&) override {
    pull_ = std::move(callbacks.pull);
    return true;
  }
  void Halt() override {}
  void Resume() override {}
  void Close() override { pull_ = nullptr; }
  bool Alive() override { return true; }
  std::int64_t HeardFrames() override { return 0; }
  std::size_t BufferedFrames() const override { return 0; }
  std::vector<float> PullAll(std::size_t frames) {
    std::vector<float> samples(frames * 2);
    samples.resize(pull_(samples.data(), frames, frames).frames * 2);
    return samples;
  }

 private:
  Pull pull_;
};

// The ring keeps a sound that fits 16 bits in 16 bits: what an output that
// takes 16 bits makes of a pulled sample is what it would make of the
// decoder's own, at the edges of rounding and clipping too, and the sample
// is a 16-bit step. Any other sound reaches the output as the decoder gave
// it, to the bit.
TEST(EngineRules, TheRingKeepsTheSamplesAnOutputPlays) {
  std::vector<float> samples = {0.0f,
                                -0.0f,
                                1.0f / 32768,
                                0.5f / 32768,   // halfway: to the even step, 0
                                1.5f / 32768,   // to 2
                                -2.5f / 32768,  // to -2
                                32767.5f / 32768,
                                1.0f,
                                -1.0f,
                                1.5f,
                                -1.5f,
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                1e-9f};
  // Then a few thousand frames of everything between.
  std::uint32_t state = 12345;
  while (samples.size() < 6000) {
    state = state * 1664525u + 1013904223u;
    samples.push_back(static_cast<float>(state) / 2147483648.0f - 1.0f);
  }
  for (const bool fits_16_bits : {true, false}) {
    SCOPED_TRACE(fits_16_bits ? "16 bits" : "floats");
    auto output = std::make_unique<KeepingOutput>();
    KeepingOutput& kept = *output;
    MediaDevice::Timing timing;
    timing.housekeeper = false;
    // The whole sound, over all of the ring's blocks.
    timing.ahead = std::chrono::milliseconds(static_cast<std::int64_t>(samples.size() / 2));
    timing.fill_wait = Gate::kLimit;
    MediaDevice device(std::make_unique<SamplesDecoder>(samples, fits_16_bits), std::move(output), timing);
    ASSERT_EQ(device.Play(false), Outcome::kOk);
    const std::vector<float> pulled = kept.PullAll(samples.size() / 2);
    ASSERT_EQ(pulled.size(), samples.size());
    if (!fits_16_bits) {
      for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(pulled[i]), std::bit_cast<std::uint32_t>(samples[i])) << i;
      }
      continue;
    }
    std::vector<std::int16_t> played(samples.size());
    std::vector<std::int16_t> meant(samples.size());
    ToSixteenBits(pulled.data(), played.data(), pulled.size());
    ToSixteenBits(samples.data(), meant.data(), samples.size());
    EXPECT_EQ(played, meant);
    for (std::size_t i = 0; i < pulled.size(); ++i) {
      ASSERT_EQ(pulled[i] * 32768.0f, std::nearbyint(pulled[i] * 32768.0f)) << i;
    }
  }
}

}  // namespace
}  // namespace velmora::audio
