// One timing table for every road the sound may take, measured where it is
// heard (the recorded sink), or on the silent output's own clock. The suite
// holds each figure to a bound that only a broken player reaches, even on a
// busy machine under the sanitizers:
//   PLAY to the first sound            within 1 s
//   PAUSE and STOP to silence          within 1 s
//   the last sample to PLAY /w's end   within 1 s, and never before it
//   OPEN and every other command       within 0.5 s
// and what the sink heard: each play, pause and stop where it was asked
// for, and the waiting play whole. How fast the player is against its
// targets and beside other players is bench/road-timing's to tell; each
// road's measured row is printed here for the record.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "measured_media.h"
#include "player.h"
#include "road_timing.h"
#include "sound_roads.h"
#include "timing.h"

namespace velmora::test {
namespace {

constexpr double kToSound = 1000;        // ms, PLAY to sound, PAUSE or STOP to silence, end to PLAY /w's return
constexpr double kCommand = 500;         // ms, any command's answer
constexpr double kCycle = 7 * kCommand;  // ms, the seven commands of a cycle
// The recording's times are late, never early, by the shortest trip from
// the sink to the file: a few milliseconds.
constexpr double kRecordingLate = 5;

void ExpectCommandsAnswer(const std::vector<std::string>& faults, double slowest_ms, const std::string& slowest,
                          double cycle_ms) {
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_LE(slowest_ms, kCommand) << slowest;
  EXPECT_LE(cycle_ms, kCycle);
}

// The roads that reach the recorded sink.
class RoadTiming : public ::testing::TestWithParam<Road> {};

TEST_P(RoadTiming, HeardWhereAskedForWithinTheBounds) {
  const auto server = StartSoundServer(ServerOf(GetParam()));
  const RoadRow row = MeasureRoad("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, GetParam(), *server);
  PrintRow(Name(GetParam()), row);
  ExpectCommandsAnswer(row.faults, row.slowest_command_ms, row.slowest_command, row.cycle_ms);
  // The cycles' plays, each stopped at once (or not heard at all), then the
  // play, the resume and the waiting play.
  ASSERT_GE(row.sounds, 3u);
  const struct {
    const char* what;
    double by_sink_clock;
    double seen;
  } answers[] = {{"play", row.play_ms, row.play_seen_ms},
                 {"resume", row.resume_ms, row.resume_seen_ms},
                 {"pause", row.pause_ms, row.pause_seen_ms},
                 {"stop", row.stop_ms, row.stop_seen_ms}};
  for (const auto& answer : answers) {
    EXPECT_GE(answer.seen, 0.0) << answer.what << ": sound or silence before the command that asked for it ("
                                << row.heard << ")";
    EXPECT_LE(answer.by_sink_clock, kToSound) << answer.what;
  }
  // The waiting play was heard whole, half a second of tone, not before it
  // was asked for; it returned once its last sample had been heard, and soon
  // after. No frame of it twice, and none missing but where the sink heard
  // silence instead: on PipeWire a graph cycle that its graph missed, which
  // may drop the cycle's frames (a busy run under the sanitizers heard 1024
  // frames of silence in place of the tone's), or two in a row where it ran
  // late (another heard the half second 2048 frames longer than it is),
  // or one cycle dropped at an end. On any road a silence shorter than what
  // parts two sounds.
  const auto missed = static_cast<double>(MissedCycleFrames(GetParam()));
  const auto stretch = static_cast<double>(row.waited_frames + row.waited_silent_frames);
  EXPECT_LE(static_cast<double>(row.waited_frames), 22050.0 + 441.0) << row.heard;
  EXPECT_GE(stretch, 22050.0 - 441.0 - missed) << row.heard;
  EXPECT_LE(static_cast<double>(row.waited_silent_frames), 441.0 + 2 * missed) << row.heard;
  EXPECT_GE(row.waiting_play_seen_ms, 0.0);
  EXPECT_GE(row.end_ms, -kRecordingLate);
  EXPECT_LE(row.end_ms, kToSound);
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadTiming, ::testing::Values(Road::kPulseAudio, Road::kAlsa, Road::kPipeWire),
                         [](const auto& test) { return Name(test.param); });

// The silent output keeps the table by its clock: a waiting play of 1.5 s
// returns when its last sample is due, never before.
TEST(SilentTiming, HeardByItsClockWithinTheBounds) {
  const SilentRow row = MeasureSilent("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM);
  PrintRow(row);
  ExpectCommandsAnswer(row.faults, row.slowest_command_ms, row.slowest_command, row.cycle_ms);
  EXPECT_GE(row.end_ms, 0.0);
  EXPECT_LE(row.end_ms, kToSound);
}

// Three hundred cycles of seven commands: every answer comes, once, and none
// waits for anything (a command that waited for an output to close, or a
// second for a server, would take minutes).
TEST(SilentTiming, ThreeHundredCyclesAnswerEveryCommand) {
  std::string input;
  for (int i = 0; i < 300; ++i) input += "open five.wav\nplay\npause\nstop\nopen five.wav\nplay\nstop\n";
  ProcessOptions options;
  options.working_dir = MeasuredMedia::Get().folder().string();
  options.env = RoadEnv(Road::kSilent, {});
  options.timeout = std::chrono::seconds(120);
  const auto start = Clock::now();
  const auto result = RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {}, input + "exit 5\n", options);
  const double seconds = SecondsSince(start);
  EXPECT_EQ(result.exit_status, 5);
  const auto count = [&result](const std::string& answer) {
    std::size_t found = 0;
    for (auto at = result.out.find(answer); at != std::string::npos; at = result.out.find(answer, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count(">Play - five.wav\n"), 600u);
  EXPECT_EQ(count(">Pause\n"), 300u);
  EXPECT_EQ(count(">Stop\n"), 600u);
  // 2100 commands at 15 ms each: a few hundred times what they take.
  EXPECT_LT(seconds, 2100 * 0.015);
}

}  // namespace
}  // namespace velmora::test
