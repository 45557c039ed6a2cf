// The PulseAudio output's stream, driven event by event through the states
// that a real server reaches only by chance or not at all: a server that
// goes away mid-stream or while a halt waits for its answer, a drain that is
// never answered, a kept stream taken up again. The recorded tests play the
// same output through real servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/outputs/pulse_stream.h"

namespace velmora::audio::pulse {
namespace {

constexpr int kRate = 44100;
constexpr Usec kSecond = 1000000;

// A request or timer of the test's own, which counts how often it was let go of.
Held Counted(int& releases) {
  static int thing = 0;
  return Held(
      &thing, [](void* count, void*) { ++*static_cast<int*>(count); }, &releases);
}

Stream Started() {
  Stream stream;
  stream.rate = kRate;
  stream.Apply(event::Connect{});
  stream.Apply(event::Ready{0});
  return stream;
}

struct Case {
  std::string name;
  std::vector<Event> events;  // after a new stream is ready, at time 0
  std::size_t state;          // the index of the state in State
  std::int64_t heard;
  std::int64_t written;
  bool settled = true;
  bool told_lost = false;
  bool told_ended = false;
};

constexpr std::size_t kPlaying = 2, kDraining = 3, kEnded = 4, kHalted = 5, kLost = 7;

TEST(PulseStream, EventsLeadToTheirStateAndCount) {
  const std::vector<Case> cases = {
      {"PlaysWhatItWrites", {event::Wrote{66150, false}}, kPlaying, 0, 66150},
      // The server said it had played a second; it went half a second later.
      {"ServerGoneMidStreamCountsByTheClock",
       {event::Wrote{132300, false}, event::Timed{44100, kSecond}, event::Gone{kSecond + kSecond / 2}},
       kLost,
       66150,
       66150,
       true,
       true},
      {"ServerGoneBeforeTheSoundStartedCountsNothing",
       {event::Wrote{132300, false}, event::Gone{2 * kSecond}},
       kLost,
       0,
       0,
       true,
       true},
      {"ServerGoneNeverCountsPastWhatWasWritten",
       {event::Wrote{1000, false}, event::Timed{500, 0}, event::Gone{10 * kSecond}},
       kLost,
       1000,
       1000,
       true,
       true},
      {"ServerGoneWhileDrainingCountsByTheClock",
       {event::Wrote{88200, true}, event::Timed{22050, kSecond}, event::Gone{2 * kSecond}},
       kLost,
       66150,
       66150,
       true,
       true},
      {"LastFrameHeardEndsOnce",
       {event::Wrote{1000, true}, event::Drained{}, event::LastDue{}, event::LastDue{}, event::Drained{},
        event::Wrote{5, false}},
       kEnded,
       1000,
       1000,
       true,
       false,
       true},
      // Heard once the drain is answered and its time has passed, in
      // either order; either alone may come too early.
      {"LastFrameDueWaitsForTheDrain", {event::Wrote{1000, true}, event::LastDue{}}, kDraining, 0, 1000},
      {"DrainAnsweredWaitsForTheLastFramesTime", {event::Wrote{1000, true}, event::Drained{}}, kDraining, 0, 1000},
      {"DueThenDrainedEnds",
       {event::Wrote{1000, true}, event::LastDue{}, event::Drained{}},
       kEnded,
       1000,
       1000,
       true,
       false,
       true},
      // A drain answered before a pause says nothing of the play after it.
      {"DrainAnsweredBeforeAHaltIsAskedAgain",
       {event::Wrote{1000, true}, event::Drained{}, event::Halt{}, event::Corked{500}, event::Resume{kSecond},
        event::Wrote{0, true}, event::LastDue{}},
       kDraining,
       500,
       500},
      {"HaltGoesByTheReadIndex",
       {event::Wrote{88200, false}, event::Halt{}, event::Corked{30000}},
       kHalted,
       30000,
       30000},
      // A frozen server: all that was written counts until it says more.
      {"HaltUnansweredCountsAllWritten",
       {event::Wrote{88200, false}, event::Timed{22050, kSecond}, event::Halt{}, event::Corked{}},
       kHalted,
       88200,
       88200,
       false},
      {"UnansweredHaltRecountedByTheReadIndex",
       {event::Wrote{88200, false}, event::Halt{}, event::Corked{}, event::Recounted{}, event::Recounted{30000}},
       kHalted,
       30000,
       30000},
      // The stream went while the halt was unsettled: what the server last
      // said it had played is what was heard.
      {"ServerGoneAfterAnUnansweredHaltCountsWhatItLastSaid",
       {event::Wrote{88200, false}, event::Timed{22050, kSecond}, event::Halt{}, event::Corked{},
        event::Gone{3 * kSecond}},
       kLost,
       22050,
       22050,
       true,
       true},
      {"ServerGoneAfterASettledHaltKeepsTheCount",
       {event::Wrote{88200, false}, event::Halt{}, event::Corked{30000}, event::Gone{3 * kSecond}},
       kLost,
       30000,
       30000,
       true,
       true},
      {"ResumeCountsOnFromWhatWasHeard",
       {event::Wrote{88200, false}, event::Halt{}, event::Corked{30000}, event::Resume{kSecond},
        event::Wrote{100, false}, event::Timed{30050, 2 * kSecond}, event::Gone{2 * kSecond}},
       kLost,
       30050,
       30050,
       true,
       true},
      {"ResumeNotTakenUpIsLostUntold",
       {event::Wrote{88200, false}, event::Halt{}, event::Corked{30000}, event::Resume{kSecond}, event::Unanswered{}},
       kLost,
       30000,
       30000},
      {"UnsettledHaltIsNotKept",
       {event::Wrote{88200, false}, event::Halt{}, event::Corked{}, event::Keep{}},
       kHalted,
       88200,
       88200,
       false},
      {"KeptStreamGoneIsUntold",
       {event::Wrote{88200, false}, event::Halt{}, event::Corked{30000}, event::Keep{}, event::Gone{kSecond}},
       kLost,
       30000,
       30000},
      // Taken up again from the server's read index: its count starts there.
      {"KeptStreamReopenedCountsFromItsReadIndex",
       {event::Wrote{88200, false}, event::Halt{}, event::Corked{30000}, event::Keep{}, event::Connect{},
        event::KeptReady{50000}, event::Resume{0}, event::Wrote{4410, false}, event::Heard{51000, kSecond}},
       kPlaying,
       1000,
       4410},
      {"KeptStreamGoneWhileReopeningIsUntold",
       {event::Halt{}, event::Corked{0}, event::Keep{}, event::Connect{}, event::Gone{0}},
       kLost,
       0,
       0},
  };
  for (const Case& test : cases) {
    Stream stream = Started();
    Told told;
    for (const Event& happened : test.events) {
      const Told now = stream.Apply(happened);
      EXPECT_FALSE((told.lost && now.lost) || (told.ended && now.ended)) << test.name << ": told twice";
      told.lost = told.lost || now.lost;
      told.ended = told.ended || now.ended;
    }
    EXPECT_EQ(stream.state.index(), test.state) << test.name;
    EXPECT_EQ(stream.heard, test.heard) << test.name;
    EXPECT_EQ(stream.written, test.written) << test.name;
    EXPECT_EQ(stream.Settled(), test.settled) << test.name;
    EXPECT_EQ(told.lost, test.told_lost) << test.name;
    EXPECT_EQ(told.ended, test.told_ended) << test.name;
  }
}

// A resume after a settled halt writes over what the server held beyond the
// read index; after one the server never answered, it does not.
TEST(PulseStream, OnlyASettledHaltWritesOverWhatTheServerHeld) {
  for (const bool answered : {true, false}) {
    Stream stream = Started();
    stream.Apply(event::Wrote{88200, false});
    EXPECT_FALSE(stream.As<Playing>()->replace);
    stream.Apply(event::Halt{});
    stream.Apply(answered ? event::Corked{30000} : event::Corked{});
    stream.Apply(event::Resume{kSecond});
    ASSERT_NE(stream.As<Playing>(), nullptr);
    EXPECT_EQ(stream.As<Playing>()->replace, answered);
    stream.Apply(event::Wrote{10, false});
    EXPECT_FALSE(stream.As<Playing>()->replace);
  }
}

// What a state asked of the server, and its timers, are let go of when the
// state ends, and not before: a drain never answered goes with the halt, the
// clock's request passes on to the drain, a kept stream's timer goes when it
// is taken up again.
TEST(PulseStream, AStateLetsGoOfItsRequestsAndTimersWhenItEnds) {
  int clock_timing = 0;
  int drain = 0;
  int end_check = 0;
  int drain_wait = 0;
  Stream stream = Started();
  stream.As<Playing>()->clock_timing = Counted(clock_timing);
  stream.Apply(event::Timed{0, 0});
  stream.Apply(event::Wrote{1000, true});
  Draining* draining = stream.As<Draining>();
  ASSERT_NE(draining, nullptr);
  EXPECT_TRUE(draining->clock_timing);
  EXPECT_EQ(clock_timing, 0);
  draining->drain = Counted(drain);
  draining->end_check = Counted(end_check);
  draining->drain_wait = Counted(drain_wait);
  stream.Apply(event::Timed{500, kSecond});
  stream.Apply(event::Keep{});  // a keep or a halt ends the drain the same way
  EXPECT_TRUE(stream.Is(Kept{}));
  EXPECT_EQ(clock_timing, 1);
  EXPECT_EQ(drain, 1);
  EXPECT_EQ(end_check, 1);
  EXPECT_EQ(drain_wait, 1);

  int give_back = 0;
  stream.As<Kept>()->give_back = Counted(give_back);
  stream.Apply(event::Halt{});
  stream.Apply(event::Resume{kSecond});
  EXPECT_EQ(give_back, 0) << "a kept stream is neither halted nor resumed";
  stream.Apply(event::Connect{});
  EXPECT_EQ(give_back, 1);
  EXPECT_TRUE(stream.Is(Connecting{}));
  stream.Apply(event::Dropped{});
  EXPECT_TRUE(stream.Is(NoStream{}));
  EXPECT_EQ(clock_timing + drain + end_check + drain_wait + give_back, 5) << "each let go of once";
}

// A write came up short; its check comes 250 ms after the last frames were
// written, or later on a busy machine. Only a stream whose server still
// waits for frames goes on without them; one whose request was made whole
// meanwhile is not short of anything, and must not be starved (that once
// put silence into a busy run's playback, where nothing was missing).
TEST(PulseStream, OnlyAStreamTheServerWaitsOnGoesOnShort) {
  constexpr Usec kPatience = kSecond / 4;
  constexpr Usec kWritten = kSecond;
  const struct {
    const char* name;
    bool held;
    bool clock_running;
    Usec now;
    bool server_waits;
    bool starved;
    Usec started_short;
  } cases[] = {
      {"resumed, nothing for a while", false, false, kWritten + kPatience, true, true, 0},
      {"resumed, the check late, the request whole", false, false, kWritten + kPatience + 2000, false, false, 0},
      {"new, nothing for a while", true, false, kWritten + kPatience, true, false, kWritten + kPatience},
      {"written to lately", false, false, kWritten + kPatience - 1, true, false, 0},
      {"the clock runs", false, true, kWritten + 2 * kPatience, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Playing playing;
    playing.held = c.held;
    playing.last_write = kWritten;
    if (c.clock_running) playing.clock.Set(1, kWritten);
    CheckShort(playing, c.now, kPatience, c.server_waits);
    EXPECT_EQ(playing.starved, c.starved);
    EXPECT_EQ(playing.started_short, c.started_short);
  }
}

}  // namespace
}  // namespace velmora::audio::pulse
