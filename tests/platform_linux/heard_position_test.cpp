// The position the media device reports, beside what a real sound server's
// sink recorded: while playing it follows the sound, and a pause keeps the
// first frame that was not heard. On the PulseAudio road, on the ALSA road
// (ALSA's PulseAudio plugin) and on PipeWire's PulseAudio service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "mci/alias_table.h"
#include "mci/run_command.h"
#include "measured_media.h"
#include "sink_recording.h"
#include "sound_roads.h"
#include "sound_server.h"
#include "timing.h"

namespace velmora::mci {
namespace {

using std::chrono::milliseconds;
using test::Clock;
using test::MeasuredMedia;

class HeardPosition : public ::testing::TestWithParam<test::Road> {
 protected:
  bool pipewire() const { return GetParam() == test::Road::kPipeWire; }
  std::unique_ptr<test::SoundServer> StartServer() const { return test::StartSoundServer(test::ServerOf(GetParam())); }
  Result Send(const std::string& text) {
    std::string ignored;
    return RunCommand(devices_, text, ignored);
  }
  std::string Mode() {
    std::string reply;
    EXPECT_EQ(RunCommand(devices_, "status music mode", reply), kOk);
    return reply;
  }
  // The player's environment: this server, on the road under test.
  void UseRoad(const std::map<std::string, std::string>& env) {
    unsetenv("VELMORA_OUTPUT");
    for (const auto& [name, value] : test::RoadEnv(GetParam(), env)) setenv(name.c_str(), value.c_str(), 1);
  }
  long Position() {
    std::string reply;
    EXPECT_EQ(RunCommand(devices_, "status music position", reply), kOk);
    return std::stol(reply);
  }

  AliasTable devices_;
};

TEST_P(HeardPosition, FollowsTheSoundAndPausesAtTheFirstFrameNotHeard) {
  const auto server = StartServer();
  test::ExactRecording recorder(*server, "front-left,front-right", true);
  UseRoad(recorder.PlayerEnv());
  ASSERT_EQ(Send("open \"" + MeasuredMedia::Get()["ramp-4.wav"].string() + "\" alias music"), kOk);
  ASSERT_EQ(Send("set music time format milliseconds"), kOk);
  ASSERT_EQ(Send("play music"), kOk);

  std::vector<long> paused_at;
  std::vector<double> behind_clock;  // ms, at the least, that the position fell behind the clock
  std::vector<double> ahead_of_clock;
  std::vector<long> back_at_pause;  // ms the position went back when paused
  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(milliseconds(200));
    // Each position is asked for somewhere between two readings of the
    // clock: a busy machine may hold the asking up.
    const auto first_asked = Clock::now();
    const long first = Position();
    const auto first_answered = Clock::now();
    std::this_thread::sleep_for(milliseconds(350));
    const auto asked = Clock::now();
    const long playing = Position();
    const auto answered = Clock::now();
    // The position moves with the clock, to within about 10 ms: the server
    // says what it has played when asked, and ALSA's device its delay (a few
    // ms off here, even with both cores busy). PipeWire counts what it has
    // played once a graph cycle (1024 frames, 23 ms, here), says nothing of
    // how far into the cycle it is, and on a busy machine tells a cycle or
    // more late: once, with both cores busy and a load near 6, one reading
    // stood three cycles behind the other. Within four cycles, then: a
    // position that stood still is far outside, and where each pause lands
    // is checked against the recording below. A sink that runs late (its
    // thread held up on a busy machine) plays that much less meanwhile, and
    // then catches up: how late it ran is known once the recording is.
    const auto ms = [](Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); };
    behind_clock.push_back(ms(asked - first_answered) - static_cast<double>(playing - first));
    ahead_of_clock.push_back(static_cast<double>(playing - first) - ms(answered - first_asked));

    ASSERT_EQ(Send("pause music"), kOk);
    const long paused = Position();
    const auto paused_answered = Clock::now();
    // What was on its way when the pause came is heard, or dropped: the
    // pause stops within what the output holds ahead of the speakers, past
    // what played while the pause was on its way. (It may go back where the
    // sink ran late: the position while playing takes it to have played on
    // in time since the server last said what it had played, and the
    // paused one is what it did play; checked below.)
    back_at_pause.push_back(playing - paused);
    EXPECT_LE(static_cast<double>(paused), static_cast<double>(playing) + ms(paused_answered - asked) + 100);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(Position(), paused);
    paused_at.push_back(paused);
    ASSERT_EQ(Send("play music"), kOk);
  }
  ASSERT_EQ(Send("play music wait"), kOk);
  EXPECT_EQ(Position(), 4000);
  ASSERT_EQ(Send("close music"), kOk);
  const auto recording = recorder.Stop();
  const double within = pipewire() ? 100 : 10;
  const double cycles = pipewire() ? 50 : 0;  // what PipeWire may tell late of a pause
  const double late_ms = static_cast<double>(recorder.LateAtMost()) * 1000 / MeasuredMedia::kRate;
  for (std::size_t round = 0; round < behind_clock.size(); ++round) {
    EXPECT_LE(behind_clock[round], within + late_ms) << "round " << round << ", the sink late by " << late_ms << " ms";
    EXPECT_LE(ahead_of_clock[round], within + late_ms)
        << "round " << round << ", the sink late by " << late_ms << " ms";
    EXPECT_LE(static_cast<double>(back_at_pause[round]), 5 + cycles + late_ms)
        << "round " << round << ", the sink late by " << late_ms << " ms";
  }

  // Each pause is a silence in the recording, after which the ramp goes on
  // from the paused position. (Other silences would be dropouts.)
  // (On the ALSA road a pause may hear up to the sink's latency, 20 ms, and
  // the few frames of a block it was rendering, twice: ALSA's PulseAudio
  // plugin counts what the sink rendered ahead as not yet heard.) PipeWire's
  // service, corked, now and then drops the cycle's worth that it had handed
  // on to be played next, though its read index counts it as played, and
  // where its graph ran late around the pause, more: the ramp may go on as
  // much later than it stopped as the road may skip anywhere else where the
  // sink ran as late (under the sanitizers with both cores busy, 2048 frames
  // were dropped in three of some 110 runs, the sink some 4600 frames late
  // around the pause in the two that said; a busy round dropped 3072, the
  // sink 4543 frames late around the pause). (And on the ALSA road, where
  // the sink ran late, the plugin, which takes it to have played on in time,
  // may have it hear as much again twice, or skip as much.)
  const bool alsa = GetParam() == test::Road::kAlsa;
  const long twice = alsa ? 25 : 0;
  // (On PipeWire's road a frame heard on one channel alone, the other
  // silent, is one its graph, stalled on a busy machine, had not finished: a
  // frame skipped, looked past here.)
  const auto unfinished = [&](std::size_t i) { return pipewire() && recording.OneSided(i); };
  std::set<long> resumed_at_ms;
  for (const auto& [first, length] : recording.Gaps(1)) {
    std::size_t before = first - 1;
    while (before > 0 && unfinished(before)) --before;
    std::size_t after = first + length;
    while (after + 1 < recording.frames() && unfinished(after)) ++after;
    const long last_heard = MeasuredMedia::RampFrame(recording.at(before, 0), 4);
    const long first_after = MeasuredMedia::RampFrame(recording.at(after, 0), 4);
    const long late = alsa ? static_cast<long>(recorder.LateAround(first, test::kAlsaRoadMemory)) : 0;
    const std::size_t graph_late = recorder.LateAround(first);
    const auto skipped = static_cast<long>(test::SkippedOnABusyMachine(GetParam(), graph_late));
    const auto looked_past = static_cast<long>((first - 1 - before) + (after - first - length));
    EXPECT_LE(first_after, last_heard + 1 + skipped + looked_past + late)
        << "the sink late by " << late << " frames (" << graph_late << " around the pause), " << looked_past
        << " unfinished frames";
    EXPECT_GE(first_after + twice * MeasuredMedia::kRate / 1000 + late, last_heard + 1)
        << "the sink late by " << late << " frames";
    resumed_at_ms.insert(first_after * 1000 / MeasuredMedia::kRate);
  }
  for (const long paused : paused_at) EXPECT_EQ(resumed_at_ms.count(paused), 1u) << paused;
}

// A sound server that goes away takes what it held with it: the position is
// what had been heard by then, not all that the server had been given, so
// that the next play goes on from there.
TEST_P(HeardPosition, ASoundServerThatGoesKeepsWhatHadBeenHeard) {
  const auto server = StartServer();
  // A sink of a sound card's latency (the recorder asks for 20 ms; the
  // server's own null sink renders two seconds at a time).
  test::ExactRecording recorder(*server, "front-left,front-right");
  UseRoad(recorder.PlayerEnv());
  ASSERT_EQ(Send("open \"" + MeasuredMedia::Get()["ramp-8.wav"].string() + "\" alias music"), kOk);
  ASSERT_EQ(Send("set music time format milliseconds"), kOk);
  ASSERT_EQ(Send("play music"), kOk);
  // Once the sound has started, nobody asks for the position for two
  // seconds, while the server holds more than a second ahead.
  // The position was asked for between two readings of the clock, and the
  // server killed between two more: a busy machine may hold either up.
  long asked = 0;
  Clock::time_point asking;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        asking = Clock::now();
        return (asked = Position()) > 300;
      },
      std::chrono::seconds(4)));
  const auto answered = Clock::now();
  std::this_thread::sleep_for(milliseconds(2000));
  const auto killing = Clock::now();
  server->Kill();
  const auto killed = Clock::now();
  const auto ms = [](Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); };
  EXPECT_TRUE(test::WaitUntil([&] { return Mode() == "stopped"; }, std::chrono::seconds(2)));
  const auto heard = static_cast<double>(Position());
  EXPECT_GE(heard, static_cast<double>(asked) + ms(killing - answered) - 60);
  EXPECT_LE(heard, static_cast<double>(asked) + ms(killed - asking) + 60);
  ASSERT_EQ(Send("close music"), kOk);
}

INSTANTIATE_TEST_SUITE_P(Roads, HeardPosition,
                         ::testing::Values(test::Road::kPulseAudio, test::Road::kAlsa, test::Road::kPipeWire),
                         [](const auto& test) { return test::Name(test.param); });

}  // namespace
}  // namespace velmora::mci
