/*
 * Drives a player through its prompt, timing each answer, and finds in a recorded sink when its
 * sounds began and ended. MeasureRoad sends its commands while an ExactRecording runs, lets the
 * player exit, stops the recording, and then pairs the last three sounds with the commands behind
 * them. MeasureSilent has no sink and goes by the steady clock alone. Wrong answers gather in the
 * TimedPlayer, and a row copies them only after Exit, which may add one itself.
 */
#include "road_timing.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <tuple>

#include "measured_media.h"
#include "player.h"
#include "process.h"

namespace velmora::test {

using std::chrono::milliseconds;

// Keeps the fraction: 1500 microseconds give 1.5.
double Ms(Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For an even count this is the upper of the two middle values: 1, 2, 3, 4 give 3.
  return values[values.size() / 2];
}

TimedPlayer::TimedPlayer(const char* program_variable, const char* default_program,
                         const std::map<std::string, std::string>& env) {
  ProcessOptions options;
  options.argv = PlayerCommand(program_variable, default_program, {});
  options.working_dir = MeasuredMedia::Get().folder().string();
  options.env = env;
  player_ = std::make_unique<InteractivePlayer>(options);
  const std::string banner = player_->ReadUntil("\n>");
  // What the player prints before its first prompt is free; only the ending is checked.
  if (banner.size() < 2 || banner.substr(banner.size() - 2) != "\n>") faults_.push_back("no prompt: " + banner);
}

TimedPlayer::~TimedPlayer() { Exit(); }

bool TimedPlayer::Exit() {
  if (exited_) return true;
  // Set before anything is sent, so that the destructor sends no second "exit" after an explicit
  // one.
  exited_ = true;
  player_->Send("exit");
  const int status = player_->Finish();
  if (status != 0) faults_.push_back("exit gave " + std::to_string(status));
  return status == 0;
}

TimedPlayer::Sent TimedPlayer::Send(const std::string& command, const std::string& answer) {
  const auto at = Clock::now();
  player_->Send(command);
  const std::string got = player_->ReadUntil(answer);
  const auto end = Clock::now();
  // The whole answer must match, so extra text before the prompt is a fault too. The time below is
  // kept even then.
  if (got != answer) faults_.push_back(command + ": \"" + got + "\", not \"" + answer + "\"");
  // "play" and "play /w" share the key "play". Without a space find gives npos, and substr takes
  // the whole command.
  times_[command.substr(0, command.find(' '))].push_back(Ms(end - at));
  return {at, Ms(end - at)};
}

double TimedPlayer::Cycle(const std::string& file) {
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

double TimedPlayer::Cycles(const std::string& file, int count) {
  std::vector<double> cycles;
  for (int i = 0; i < count; ++i) cycles.push_back(Cycle(file));
  return Median(cycles);
}

std::pair<std::string, double> TimedPlayer::Slowest() const {
  std::pair<std::string, double> slowest;
  for (const auto& [command, times] : times_) {
    // On a tie the command first in the map's order stays. With no times kept, the result is an
    // empty name and 0.
    if (Median(times) > slowest.second) slowest = {command, Median(times)};
  }
  return slowest;
}

double TimedPlayer::MedianOf(const std::string& command) const {
  const auto found = times_.find(command);
  return found == times_.end() ? 0 : Median(found->second);
}

std::vector<std::pair<std::size_t, std::size_t>> Sounds(const RecordedSound& recording, std::size_t gap) {
  std::vector<std::pair<std::size_t, std::size_t>> sounds;
  std::size_t i = 0;
  while (i < recording.frames()) {
    while (i < recording.frames() && recording.Silent(i)) ++i;
    if (i == recording.frames()) break;
    const std::size_t first = i;
    std::size_t last = i;
    // With a gap of 441 and sound at frames 100 to 199 and 600 to 699, i - last reaches only 401
    // in between, so both make one sound, [100, 700).
    while (i < recording.frames() && i - last < gap) {
      if (!recording.Silent(i)) last = i;
      ++i;
    }
    sounds.emplace_back(first, last + 1);
  }
  return sounds;
}

std::size_t MissedCycleFrames(Road road) { return road == Road::kPipeWire ? kPipeWireCycle : 0; }

RoadRow MeasureRoad(const char* program_variable, const char* default_program, Road road, const SoundServer& server,
                    int cycles) {
  ExactRecording recorder(server, "front-left,front-right", true);
  RoadRow row;
  Clock::time_point play, pause, resume, stop, wait_play, returned;
  {
    // The recorder comes first because the player's environment names its sink; this scope ends
    // the player before the recording is stopped.
    TimedPlayer player(program_variable, default_program, RoadEnv(road, recorder.PlayerEnv()));
    // The cycles, whose OPENs come after a PLAY, then the play, pause and
    // stop measured at the sink.
    row.first_cycle_ms = player.Cycle("five.wav");
    // Only the times go: a fault from the first cycle still reaches the row.
    player.Forget();
    row.cycle_ms = player.Cycles("five.wav", cycles);
    // Keeps the last cycle's sound apart from the play measured next.
    std::this_thread::sleep_for(milliseconds(300));
    player.Send("open five.wav", ">");
    play = player.Send("play", "Play - five.wav\n\n>").at;
    std::this_thread::sleep_for(milliseconds(400));
    pause = player.Send("pause", "Pause\n\n>").at;
    // 300 ms are 13230 frames at 44.1 kHz, more than the gap given to Sounds below, so the resumed
    // play counts as a sound of its own.
    std::this_thread::sleep_for(milliseconds(300));
    resume = player.Send("play", "Play - five.wav\n\n>").at;
    std::this_thread::sleep_for(milliseconds(400));
    stop = player.Send("stop", "Stop\n\n>").at;
    std::this_thread::sleep_for(milliseconds(300));
    player.Send("open mono.wav", ">");
    // Read before the waiting play, whose half second would otherwise be counted among the "play"
    // times.
    std::tie(row.slowest_command, row.slowest_command_ms) = player.Slowest();
    row.open_ms = player.MedianOf("open");
    wait_play = Clock::now();
    player.Send("play /w", "Play - mono.wav\n\n>");
    returned = Clock::now();
    player.Exit();
    row.faults = player.faults();
  }
  const auto recording = recorder.Stop();
  // A graph cycle that PipeWire misses is a silence inside a sound, not a
  // sound's end.
  const auto sounds = Sounds(recording, 441 + 2 * MissedCycleFrames(road));
  row.sounds = sounds.size();
  // The cycles' plays, each stopped at once (or not heard at all), then the
  // three measured here.
  if (sounds.size() < 3) return row;
  // Counted from the end, so the number of cycle plays that were heard does not matter.
  const auto& [first_play, paused] = sounds[sounds.size() - 3];
  const auto& [resumed, stopped] = sounds[sounds.size() - 2];
  const auto& [waited, ended] = sounds.back();
  row.play_ms = Ms(recorder.TimeOf(first_play) - play);
  row.pause_ms = Ms(recorder.TimeOf(paused) - pause);
  row.resume_ms = Ms(recorder.TimeOf(resumed) - resume);
  row.stop_ms = Ms(recorder.TimeOf(stopped) - stop);
  // The other way round from the times above: here the sound ends first and the answer follows.
  row.end_ms = Ms(returned - recorder.TimeOf(ended));
  std::string silences;
  for (const auto& [at, length] : recording.Gaps(RoadRow::kSilenceInside)) {
    // Gaps covers the whole recording, including the pauses between sounds; only silences inside
    // the waiting play count here.
    if (at < waited || at >= ended) continue;
    row.waited_silent_frames += length;
    silences += "; " + std::to_string(length) + " silent frames at frame " + std::to_string(at - waited) +
                " of the waiting play, the sink " + std::to_string(recorder.LateAround(at)) + " frames late there";
  }
  // If 22050 frames of tone have a silence of 1024 frames inside, the stretch is 23074 long and
  // 22050 remain.
  row.waited_frames = ended - waited - row.waited_silent_frames;
  row.play_seen_ms = Ms(recorder.SeenAt(first_play) - play);
  // A sound ends at the first silent frame after it, and the tone itself is
  // exactly 0 every 2205 frames: a pause that lands just after one of those
  // has the sound end there, at a frame of the tone, heard before the pause
  // was sent (twelve times in 76 runs on the ALSA road with both cores
  // busy, under the sanitizers). The frame after it is the silence's: the
  // tone is never 0 twice in a row.
  row.pause_seen_ms = Ms(recorder.SeenAt(paused + 1) - pause);
  row.resume_seen_ms = Ms(recorder.SeenAt(resumed) - resume);
  // One frame further for the same reason as at the pause.
  row.stop_seen_ms = Ms(recorder.SeenAt(stopped + 1) - stop);
  row.waiting_play_seen_ms = Ms(recorder.SeenAt(waited) - wait_play);
  row.heard = "the last three sounds " + std::to_string(paused - first_play) + ", " +
              std::to_string(stopped - resumed) + " and " + std::to_string(ended - waited) + " frames long, of " +
              std::to_string(sounds.size()) + "; the sink ran at most " + std::to_string(recorder.LateAtMost()) +
              " frames late" + silences;
  return row;
}

SilentRow MeasureSilent(const char* program_variable, const char* default_program, int cycles) {
  TempDir dir;
  const std::string file = (dir.path() / "one-and-a-half.wav").string();
  ProcessOptions sox;
  sox.argv = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", "1.5", "sine", "440", "vol", "0.5"};
  SilentRow row;
  // Without the file there is nothing to measure: the row goes back with this fault and its times
  // at 0.
  if (RunProcess(sox).exit_status != 0) {
    row.faults.push_back("sox could not make " + file);
    return row;
  }
  TimedPlayer player(program_variable, default_program, RoadEnv(Road::kSilent, {}));
  row.first_cycle_ms = player.Cycle("five.wav");
  player.Forget();
  row.cycle_ms = player.Cycles("five.wav", cycles);
  player.Send("open " + file, ">");
  // Taken after the open of the new file, which thus counts in the medians, and before the waiting
  // play, which must not.
  std::tie(row.slowest_command, row.slowest_command_ms) = player.Slowest();
  row.open_ms = player.MedianOf("open");
  const auto start = Clock::now();
  player.Send("play /w", "Play - " + file + "\n\n>");
  row.waited_ms = Ms(Clock::now() - start);
  // Negative when the play returns early: a wait of 1490 ms gives -10.
  row.end_ms = row.waited_ms - 1500;
  player.Exit();
  row.faults = player.faults();
  return row;
}

// Prints the times only; faults and the counts of sounds and frames are left to the caller.
void PrintRow(const std::string& road, const RoadRow& row) {
  std::printf(
      "| %s | PLAY to sound %.1f ms, resumed %.1f ms | PAUSE to silence %.1f ms | STOP to silence %.1f ms | "
      "last sample to PLAY /w returning %.1f ms | OPEN %.2f ms | slowest command %.2f ms (%s, median) | "
      "7-command cycle %.2f ms (median; the run's first, loading the modules: %.2f ms) |\n",
      road.c_str(), row.play_ms, row.resume_ms, row.pause_ms, row.stop_ms, row.end_ms, row.open_ms,
      row.slowest_command_ms, row.slowest_command.c_str(), row.cycle_ms, row.first_cycle_ms);
}

// Shows the whole wait, not the excess over 1500 ms, and leaves out the faults.
void PrintRow(const SilentRow& row) {
  std::printf(
      "| Silent | by its clock: PLAY /w of 1.5 s returned after %.1f ms | OPEN %.2f ms | slowest command %.2f ms "
      "(%s, median) | 7-command cycle %.2f ms (median; the run's first, loading the modules: %.2f ms) |\n",
      row.waited_ms, row.open_ms, row.slowest_command_ms, row.slowest_command.c_str(), row.cycle_ms,
      row.first_cycle_ms);
}

}  // namespace velmora::test
