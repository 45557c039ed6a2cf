// bench/road-timing's measuring program: the player's times on every road
// that this machine offers, measured where the sound is heard (a null sink of
// a private server, recorded), run after run, beside other players on the
// same file and sink; prints the table with the median and the worst of the
// runs, the targets met or missed, and the ratios to the other players.
//   velmora_road_timing_bench [runs]   (5 by default)
// Other players: paplay (PulseAudio and PipeWire) and aplay (ALSA, through
// the same plugin and sink) play the half second of "mono.wav" from their
// start; mpg123 -R loads the MP3 "tone441.mp3" fresh, stops it, loads it
// again and pauses it, and the player, fresh too, does the same with OPEN and
// PLAY, STOP and PAUSE.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "measured_media.h"
#include "player.h"
#include "process.h"
#include "road_timing.h"
#include "sink_recording.h"
#include "sound_roads.h"
#include "sound_server.h"
#include "timing.h"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

// The targets, in ms.
constexpr double kToSoundTarget = 50;  // PLAY to sound, PAUSE or STOP to silence, end to PLAY /w's return
constexpr double kCommandTarget = 5;   // any command's answer
constexpr double kCycleTarget = 35;    // the seven commands of a cycle

// One figure over the runs.
struct Series {
  std::vector<double> values;
  void Add(double value) { values.push_back(value); }
  bool empty() const { return values.empty(); }
  double median() const { return Median(values); }
  double worst() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

bool Installed(const std::string& program) {
  ProcessOptions options;
  options.argv = {"sh", "-c", "command -v " + program};
  return RunProcess(options).exit_status == 0;
}

void Write(ChildProcess& child, const std::string& line) {
  const std::string bytes = line + "\n";
  if (::write(child.in(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::fprintf(stderr, "could not write \"%s\" to a player\n", line.c_str());
  }
}

// A player of a whole file (paplay, aplay): from its start to the first
// sound, and from the last sample heard to its exit.
struct FileRun {
  double to_sound_ms = 0;
  double end_ms = 0;
};

std::optional<FileRun> MeasureFilePlayer(std::vector<std::string> argv, Road road, const SoundServer& server) {
  ExactRecording recorder(server, "front-left,front-right", true);
  ProcessOptions options;
  options.argv = std::move(argv);
  options.env = RoadEnv(road, recorder.PlayerEnv());
  const auto start = Clock::now();
  ChildProcess child(options);
  child.CloseIn();
  bool timed_out = false;
  const int status = child.Wait(Clock::now() + std::chrono::seconds(10), &timed_out);
  const auto exited = Clock::now();
  const auto sounds = Sounds(recorder.Stop());
  if (timed_out || status != 0 || sounds.size() != 1) {
    std::fprintf(stderr, "%s: exit status %d, %zu stretches of sound heard: run left out\n", options.argv[0].c_str(),
                 status, sounds.size());
    return std::nullopt;
  }
  return FileRun{Ms(recorder.TimeOf(sounds.front().first) - start),
                 Ms(exited - recorder.TimeOf(sounds.front().second))};
}

// A player that loads a file and stops or pauses it on command, fresh: it
// loads a file and stops it, then loads it again and pauses it. From each
// load to its first sound, and from the pause to silence.
struct LoadRun {
  double fresh_ms = 0;  // the first load, which may open the output and its libraries
  double again_ms = 0;  // the second
  double pause_ms = 0;
};

// The times of the sleeps between the commands: long enough for a fresh
// player on a busy machine to be heard before the next command.
constexpr milliseconds kSettle{1000};
constexpr milliseconds kPlayed{800};
constexpr milliseconds kQuiet{400};

std::optional<LoadRun> Loaded(const ExactRecording& recorder, const RecordedSound& recording,
                              const Clock::time_point (&load)[2], Clock::time_point pause, const char* who) {
  const auto sounds = Sounds(recording);
  if (sounds.size() != 2) {
    std::fprintf(stderr, "%s: %zu stretches of sound heard, not two: run left out\n", who, sounds.size());
    return std::nullopt;
  }
  return LoadRun{Ms(recorder.TimeOf(sounds[0].first) - load[0]), Ms(recorder.TimeOf(sounds[1].first) - load[1]),
                 Ms(recorder.TimeOf(sounds[1].second) - pause)};
}

// mpg123 -R: LOAD, STOP, LOAD, PAUSE.
std::optional<LoadRun> MeasureMpg123(const std::string& mp3, Road road, const SoundServer& server) {
  ExactRecording recorder(server, "front-left,front-right", true);
  ProcessOptions options;
  options.argv = {"mpg123", "-R", "-o", road == Road::kAlsa ? "alsa" : "pulse"};
  options.env = RoadEnv(road, recorder.PlayerEnv());
  ChildProcess child(options);
  Write(child, "SILENCE");
  std::this_thread::sleep_for(kSettle);
  Clock::time_point load[2];
  load[0] = Clock::now();
  Write(child, "LOAD " + mp3);
  std::this_thread::sleep_for(kPlayed);
  Write(child, "STOP");
  std::this_thread::sleep_for(kQuiet);
  load[1] = Clock::now();
  Write(child, "LOAD " + mp3);
  std::this_thread::sleep_for(kPlayed);
  const auto pause = Clock::now();
  Write(child, "PAUSE");
  std::this_thread::sleep_for(kQuiet);
  Write(child, "QUIT");
  child.CloseIn();
  bool timed_out = false;
  child.Wait(Clock::now() + std::chrono::seconds(5), &timed_out);
  if (timed_out) std::fprintf(stderr, "mpg123 -R did not quit\n");
  return Loaded(recorder, recorder.Stop(), load, pause, "mpg123 -R");
}

// The player the same way: OPEN and PLAY, STOP, OPEN and PLAY, PAUSE.
std::optional<LoadRun> MeasureVelmoraMp3(const std::string& mp3, Road road, const SoundServer& server) {
  ExactRecording recorder(server, "front-left,front-right", true);
  Clock::time_point load[2], pause;
  {
    TimedPlayer player("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, RoadEnv(road, recorder.PlayerEnv()));
    std::this_thread::sleep_for(kSettle);
    for (int round = 0; round < 2; ++round) {
      load[round] = player.Send("open " + mp3, ">").at;
      player.Send("play", "Play - " + mp3 + "\n\n>");
      std::this_thread::sleep_for(kPlayed);
      if (round == 0) {
        player.Send("stop", "Stop\n\n>");
        std::this_thread::sleep_for(kQuiet);
      }
    }
    pause = player.Send("pause", "Pause\n\n>").at;
    std::this_thread::sleep_for(kQuiet);
    player.Exit();
    for (const auto& fault : player.faults()) std::fprintf(stderr, "velmora: %s\n", fault.c_str());
    if (!player.faults().empty()) return std::nullopt;
  }
  return Loaded(recorder, recorder.Stop(), load, pause, "velmora");
}

std::string Figure(const Series& series) {
  if (series.empty()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f / %.1f", series.median(), series.worst());
  return text;
}

std::string Target(const Series& series, double target) {
  if (series.empty()) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%4.0f %s", target, series.median() <= target ? "met" : "MISSED");
  return text;
}

std::string Ratio(const Series& ours, const Series& theirs) {
  if (ours.empty() || theirs.empty() || theirs.median() <= 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ours.median() / theirs.median());
  return text;
}

void Line(const std::string& what, const Series& ours, const std::string& target, const std::string& peer = "",
          const Series* theirs = nullptr) {
  std::printf("  %-36s %16s  %-11s %-24s %16s %7s\n", what.c_str(), Figure(ours).c_str(), target.c_str(), peer.c_str(),
              theirs ? Figure(*theirs).c_str() : "", theirs ? Ratio(ours, *theirs).c_str() : "");
}

void Header(const std::string& title) {
  std::printf("\n%s\n", title.c_str());
  std::printf("  %-36s %16s  %-11s %-24s %16s %7s\n", "ms: median / worst", "velmora", "target", "other player",
              "theirs", "ratio");
}

void MeasureOneRoad(Road road, int runs) {
  const std::string name = Name(road);
  // Each measurement on a server of its own, started for it, as the tests
  // have it: a recording's clock is exact there, while PipeWire, given one
  // recorded sink after another, now and then times a later one hundreds of
  // milliseconds off.
  const auto server = [&]() -> std::unique_ptr<SoundServer> {
    try {
      return StartSoundServer(ServerOf(road));
    } catch (const std::exception& error) {
      std::printf("\n%s: not measured (%s)\n", name.c_str(), error.what());
      return nullptr;
    }
  };
  if (!server()) return;
  const std::string file_player = road == Road::kAlsa ? "aplay" : "paplay";
  const bool has_file_player = Installed(file_player);
  const bool has_mpg123 = Installed("mpg123");
  const std::string mono = MeasuredMedia::Get()["mono.wav"].string();
  const std::string mp3 = "tone441.mp3";
  Series play, pause, resume, stop, end, open, slowest, cycle;
  Series peer_start, peer_end, mp3_fresh, mp3_again, mp3_pause, mpg123_fresh, mpg123_again, mpg123_pause;
  std::map<std::string, int> slowest_names;
  int left_out = 0;
  for (int run = 0; run < runs; ++run) {
    const RoadRow row = MeasureRoad("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, road, *server());
    if (!row.faults.empty() || row.sounds < 3) {
      for (const auto& fault : row.faults) std::fprintf(stderr, "%s: %s\n", name.c_str(), fault.c_str());
      std::fprintf(stderr, "%s: run %d left out (%zu stretches of sound heard)\n", name.c_str(), run + 1, row.sounds);
      ++left_out;
    } else {
      play.Add(row.play_ms);
      pause.Add(row.pause_ms);
      resume.Add(row.resume_ms);
      stop.Add(row.stop_ms);
      end.Add(row.end_ms);
      open.Add(row.open_ms);
      slowest.Add(row.slowest_command_ms);
      ++slowest_names[row.slowest_command];
      cycle.Add(row.cycle_ms);
    }
    if (has_file_player) {
      if (const auto peer = MeasureFilePlayer({file_player, mono}, road, *server())) {
        peer_start.Add(peer->to_sound_ms);
        peer_end.Add(peer->end_ms);
      }
    }
    if (has_mpg123) {
      if (const auto ours = MeasureVelmoraMp3(mp3, road, *server())) {
        mp3_fresh.Add(ours->fresh_ms);
        mp3_again.Add(ours->again_ms);
        mp3_pause.Add(ours->pause_ms);
      }
      if (const auto theirs = MeasureMpg123(MeasuredMedia::Get()[mp3].string(), road, *server())) {
        mpg123_fresh.Add(theirs->fresh_ms);
        mpg123_again.Add(theirs->again_ms);
        mpg123_pause.Add(theirs->pause_ms);
      }
    }
  }
  std::string slowest_name;
  for (const auto& [command, count] : slowest_names) {
    if (slowest_name.empty() || count > slowest_names[slowest_name]) slowest_name = command;
  }
  Header(name + ", " + std::to_string(runs - left_out) + " runs" +
         (left_out ? " (" + std::to_string(left_out) + " left out, see above)" : ""));
  Line("PLAY to first sound", play, Target(play, kToSoundTarget), file_player + ": start to sound",
       has_file_player ? &peer_start : nullptr);
  Line("PAUSE to silence", pause, Target(pause, kToSoundTarget));
  Line("resumed PLAY to sound", resume, Target(resume, kToSoundTarget));
  Line("STOP to silence", stop, Target(stop, kToSoundTarget));
  Line("last sample to PLAY /w's return", end, Target(end, kToSoundTarget), file_player + ": last sample to exit",
       has_file_player ? &peer_end : nullptr);
  Line("OPEN", open, Target(open, kCommandTarget));
  Line("slowest command (" + slowest_name + ")", slowest, Target(slowest, kCommandTarget));
  Line("7-command cycle", cycle, Target(cycle, kCycleTarget));
  Line("MP3, fresh: OPEN and PLAY to sound", mp3_fresh, "", "mpg123 -R, fresh: LOAD",
       has_mpg123 ? &mpg123_fresh : nullptr);
  Line("MP3 again: OPEN and PLAY to sound", mp3_again, Target(mp3_again, kToSoundTarget), "mpg123 -R again: LOAD",
       has_mpg123 ? &mpg123_again : nullptr);
  Line("MP3: PAUSE to silence", mp3_pause, Target(mp3_pause, kToSoundTarget), "mpg123 -R: PAUSE to silence",
       has_mpg123 ? &mpg123_pause : nullptr);
  if (!has_file_player) std::printf("  (%s is not installed)\n", file_player.c_str());
  if (!has_mpg123) std::printf("  (mpg123 is not installed)\n");
  std::fflush(stdout);
}

void MeasureSilentRoad(int runs) {
  Series waited, open, slowest, cycle;
  int left_out = 0;
  for (int run = 0; run < runs; ++run) {
    const SilentRow row = MeasureSilent("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM);
    if (!row.faults.empty()) {
      for (const auto& fault : row.faults) std::fprintf(stderr, "Silent: %s\n", fault.c_str());
      ++left_out;
      continue;
    }
    waited.Add(row.end_ms);
    open.Add(row.open_ms);
    slowest.Add(row.slowest_command_ms);
    cycle.Add(row.cycle_ms);
  }
  Header("Silent (by its own clock), " + std::to_string(runs - left_out) + " runs");
  Line("PLAY /w of 1.5 s, past its end", waited, Target(waited, kToSoundTarget));
  Line("OPEN", open, Target(open, kCommandTarget));
  Line("slowest command", slowest, Target(slowest, kCommandTarget));
  Line("7-command cycle", cycle, Target(cycle, kCycleTarget));
  std::fflush(stdout);
}

}  // namespace
}  // namespace velmora::test

int main(int argc, char** argv) {
  using namespace velmora::test;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // A line at a time: a child started while a line waited in the buffer
  // would take a copy of it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The media are made before anything is timed.
  MeasuredMedia::Get();
  std::printf("Velmora's times at a recorded sink, %d runs a road; \"met\" when the median is within the target.\n",
              runs);
  for (const Road road : {Road::kPulseAudio, Road::kPipeWire, Road::kAlsa}) MeasureOneRoad(road, runs);
  MeasureSilentRoad(runs);
  return 0;
}
