// One timing table for every road the sound may take, measured where it is
// heard (the recorded sink), or on the silent output's own clock:
//   PLAY to the first sound            at most 50 ms
//   PAUSE and STOP to silence          at most 50 ms
//   the last sample to PLAY /w's end   at most 50 ms
//   OPEN and every other command       at most 5 ms
//   open, play, pause, stop, open, play, stop   at most 35 ms in all
// A command's time is the median of several (a busy machine may hold any
// one of them up), after a first cycle that loads the modules. Each road's
// measured row is printed, for the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "interactive_player.h"
#include "measured_media.h"
#include "player.h"
#include "pulse_server.h"
#include "sink_recording.h"
#include "sound_roads.h"
#include "timing.h"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

constexpr double kToSound = 50;    // ms, PLAY to sound, PAUSE or STOP to silence, end to PLAY /w's return
constexpr double kCommand = 5;     // ms, any command's answer
constexpr double kCycle = 35;      // ms, the seven commands of a cycle
constexpr std::size_t kGap = 441;  // frames: a silence of 10 ms or more is not a zero crossing
constexpr int kCycles = 5;

double Ms(Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A player driven command by command, each answer timed.
class TimedPlayer {
 public:
  TimedPlayer(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    ProcessOptions options;
    options.working_dir = MeasuredMedia::Get().folder().string();
    options.env = env;
    player_ = std::make_unique<InteractivePlayer>(PlayerCommandOptions(args, options));
    player_->ReadUntil("\n>");
  }
  ~TimedPlayer() {
    player_->Send("exit");
    EXPECT_EQ(player_->Finish(), 0);
  }

  // Sends a command and reads its answer, which ends with the prompt; when
  // it was sent and how long the answer took, in ms.
  struct Sent {
    Clock::time_point at;
    double answer_ms;
  };
  Sent Send(const std::string& command, const std::string& answer) {
    const auto at = Clock::now();
    player_->Send(command);
    EXPECT_EQ(player_->ReadUntil(answer), answer) << command;
    const auto end = Clock::now();
    times_[command.substr(0, command.find(' '))].push_back(Ms(end - at));
    return {at, Ms(end - at)};
  }

  // The seven commands of a cycle on `file`: how long they took in all, ms.
  double Cycle(const std::string& file) {
    const std::string play = "Play - " + file + "\n\n>";
    const auto start = Clock::now();
    Send("open " + file, ">");
    Send("play", play);
    Send("pause", "Pause\n\n>");
    Send("stop", "Stop\n\n>");
    Send("open " + file, ">");
    Send("play", play);
    Send("stop", "Stop\n\n>");
    return Ms(Clock::now() - start);
  }

  // The command whose median time is the longest, and that time.
  std::pair<std::string, double> Slowest() const {
    std::pair<std::string, double> slowest;
    for (const auto& [command, times] : times_) {
      if (Median(times) > slowest.second) slowest = {command, Median(times)};
    }
    return slowest;
  }
  // The first commands load the modules they need, once a run; the table
  // counts the commands after them.
  void Forget() { times_.clear(); }

  // The median of kCycles cycles.
  double Cycles(const std::string& file) {
    std::vector<double> cycles;
    for (int i = 0; i < kCycles; ++i) cycles.push_back(Cycle(file));
    return Median(cycles);
  }

 private:
  static ProcessOptions PlayerCommandOptions(const std::vector<std::string>& args, ProcessOptions options) {
    options.argv = PlayerCommand("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, args);
    return options;
  }

  std::unique_ptr<InteractivePlayer> player_;
  std::map<std::string, std::vector<double>> times_;  // by the command's first word
};

// The stretches of sound in a recording, as [first frame, frame after the last).
std::vector<std::pair<std::size_t, std::size_t>> Sounds(const RecordedSound& recording) {
  std::vector<std::pair<std::size_t, std::size_t>> sounds;
  std::size_t i = 0;
  while (i < recording.frames()) {
    while (i < recording.frames() && recording.Silent(i)) ++i;
    if (i == recording.frames()) break;
    const std::size_t first = i;
    std::size_t last = i;
    while (i < recording.frames() && i - last < kGap) {
      if (!recording.Silent(i)) last = i;
      ++i;
    }
    sounds.emplace_back(first, last + 1);
  }
  return sounds;
}

struct Row {
  double play_ms = 0, pause_ms = 0, resume_ms = 0, stop_ms = 0, end_ms = 0, slowest_command_ms = 0, cycle_ms = 0;
  std::string slowest_command;
  double first_cycle_ms = 0;  // with the modules loaded on the way
};

void Print(const std::string& road, const Row& row) {
  std::printf(
      "| %s | PLAY to sound %.1f ms, resumed %.1f ms | PAUSE to silence %.1f ms | STOP to silence %.1f ms | "
      "last sample to PLAY /w returning %.1f ms | slowest command %.2f ms (%s, median) | 7-command cycle %.2f ms "
      "(median; the run's first, loading the modules: %.2f ms) |\n",
      road.c_str(), row.play_ms, row.resume_ms, row.pause_ms, row.stop_ms, row.end_ms, row.slowest_command_ms,
      row.slowest_command.c_str(), row.cycle_ms, row.first_cycle_ms);
}

void CheckRow(const Row& row) {
  EXPECT_LE(row.slowest_command_ms, kCommand);
  EXPECT_LE(row.cycle_ms, kCycle);
  EXPECT_LE(row.play_ms, kToSound);
  EXPECT_LE(row.resume_ms, kToSound);
  EXPECT_LE(row.pause_ms, kToSound);
  EXPECT_LE(row.stop_ms, kToSound);
  // Never before the last sample was heard (the recording's times may be a
  // few milliseconds late), and soon after.
  EXPECT_GE(row.end_ms, -5.0);
  EXPECT_LE(row.end_ms, kToSound);
}

// The roads that reach the recorded sink.
class RoadTiming : public ::testing::TestWithParam<Road> {};

TEST_P(RoadTiming, MeetsTheTableAtTheSpeaker) {
  const auto server = StartSoundServer(ServerOf(GetParam()));
  ExactRecording recorder(*server, "front-left,front-right", true);
  Row row;
  Clock::time_point play, pause, resume, stop, wait_play, returned;
  {
    TimedPlayer player({}, RoadEnv(GetParam(), recorder.PlayerEnv()));
    // The cycle, whose OPENs come after a PLAY, then the play, pause and
    // stop measured at the sink.
    row.first_cycle_ms = player.Cycle("five.wav");
    player.Forget();
    row.cycle_ms = player.Cycles("five.wav");
    std::this_thread::sleep_for(milliseconds(300));
    player.Send("open five.wav", ">");
    play = player.Send("play", "Play - five.wav\n\n>").at;
    std::this_thread::sleep_for(milliseconds(400));
    pause = player.Send("pause", "Pause\n\n>").at;
    std::this_thread::sleep_for(milliseconds(300));
    resume = player.Send("play", "Play - five.wav\n\n>").at;
    std::this_thread::sleep_for(milliseconds(400));
    stop = player.Send("stop", "Stop\n\n>").at;
    std::this_thread::sleep_for(milliseconds(300));
    player.Send("open mono.wav", ">");
    std::tie(row.slowest_command, row.slowest_command_ms) = player.Slowest();
    wait_play = Clock::now();
    player.Send("play /w", "Play - mono.wav\n\n>");
    returned = Clock::now();
  }
  const auto recording = recorder.Stop();
  const auto sounds = Sounds(recording);
  // The cycles' plays, each stopped at once (or not heard at all), then the
  // three measured here.
  ASSERT_GE(sounds.size(), 3u);
  const auto& [first_play, paused] = sounds[sounds.size() - 3];
  const auto& [resumed, stopped] = sounds[sounds.size() - 2];
  const auto& [waited, ended] = sounds.back();
  row.play_ms = Ms(recorder.TimeOf(first_play) - play);
  row.pause_ms = Ms(recorder.TimeOf(paused) - pause);
  row.resume_ms = Ms(recorder.TimeOf(resumed) - resume);
  row.stop_ms = Ms(recorder.TimeOf(stopped) - stop);
  row.end_ms = Ms(returned - recorder.TimeOf(ended));
  // The waiting play was heard whole: half a second of tone.
  EXPECT_NEAR(static_cast<double>(ended - waited), 22050.0, 441.0);
  EXPECT_GE(Ms(recorder.TimeOf(waited) - wait_play), 0.0);
  Print(Name(GetParam()), row);
  CheckRow(row);
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadTiming, ::testing::Values(Road::kPulseAudio, Road::kAlsa, Road::kPipeWire),
                         [](const auto& test) { return Name(test.param); });

// The silent output keeps the table by its clock: its position is the time
// played, a pause holds it, and a waiting play ends when the last sample is
// due.
TEST(SilentTiming, MeetsTheTableByItsClock) {
  TempDir dir;
  ProcessOptions sox;
  sox.argv = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir.path() / "one-and-a-half.wav").string(),
              "synth", "1.5", "sine", "440", "vol", "0.5"};
  ASSERT_EQ(RunProcess(sox).exit_status, 0);
  Row row;
  double waited_s = 0;
  {
    TimedPlayer player({}, RoadEnv(Road::kSilent, {}));
    row.first_cycle_ms = player.Cycle("five.wav");
    player.Forget();
    row.cycle_ms = player.Cycles("five.wav");
    player.Send("open " + (dir.path() / "one-and-a-half.wav").string(), ">");
    std::tie(row.slowest_command, row.slowest_command_ms) = player.Slowest();
    const auto start = Clock::now();
    player.Send("play /w", "Play - " + (dir.path() / "one-and-a-half.wav").string() + "\n\n>");
    waited_s = SecondsSince(start);
  }
  row.end_ms = (waited_s - 1.5) * 1000;
  std::printf("| Silent | by its clock: PLAY /w of 1.5 s returned after %.1f ms | slowest command %.2f ms (%s, median) | "
              "7-command cycle %.2f ms (median; the run's first, loading the modules: %.2f ms) |\n",
              waited_s * 1000, row.slowest_command_ms, row.slowest_command.c_str(), row.cycle_ms, row.first_cycle_ms);
  EXPECT_GE(waited_s, 1.5);
  EXPECT_LE(row.end_ms, kToSound);
  EXPECT_LE(row.slowest_command_ms, kCommand);
  EXPECT_LE(row.cycle_ms, kCycle);
}

// Three hundred cycles of seven commands take well under a few seconds.
TEST(SilentTiming, ThreeHundredCyclesAreQuick) {
  std::string input;
  for (int i = 0; i < 300; ++i) input += "open five.wav\nplay\npause\nstop\nopen five.wav\nplay\nstop\n";
  ProcessOptions options;
  options.working_dir = MeasuredMedia::Get().folder().string();
  options.env = RoadEnv(Road::kSilent, {});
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
  EXPECT_LT(seconds, 2.0);
}

}  // namespace
}  // namespace velmora::test
