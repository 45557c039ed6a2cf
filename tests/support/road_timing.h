#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interactive_player.h"
#include "sink_recording.h"
#include "sound_roads.h"
#include "sound_server.h"
#include "timing.h"

namespace velmora::test {

// The player's times on a road, measured where the sound is heard (a
// recorded sink), or on the silent output's own clock. The road timing test
// holds them to bounds that only a broken player reaches; bench/road-timing
// prints them beside other players' and against the targets.

double Ms(Clock::duration time);
double Median(std::vector<double> values);

// A player started in the measured media's folder and driven command by
// command, each answer timed. A wrong answer, or none, is written down in
// faults() rather than failing a test, so that a benchmark can use it too.
class TimedPlayer {
 public:
  // The program as PlayerCommand chooses it, with `env` added to its environment.
  TimedPlayer(const char* program_variable, const char* default_program, const std::map<std::string, std::string>& env);
  ~TimedPlayer();
  TimedPlayer(const TimedPlayer&) = delete;
  TimedPlayer& operator=(const TimedPlayer&) = delete;

  // Sends a command and reads its answer, which ends with the prompt.
  struct Sent {
    Clock::time_point at;  // when it was sent
    double answer_ms;      // how long the answer took
  };
  Sent Send(const std::string& command, const std::string& answer);
  // The seven commands of a cycle on `file`: how long they took in all, ms.
  double Cycle(const std::string& file);
  // The median of `count` cycles.
  double Cycles(const std::string& file, int count);
  // The command whose median time is the longest, and that time.
  std::pair<std::string, double> Slowest() const;
  // The median time of a command (by its first word), 0 for one not sent.
  double MedianOf(const std::string& command) const;
  // The first commands load the modules they need, once a run; what is
  // measured comes after them.
  void Forget() { times_.clear(); }
  // Sends "exit" and waits for the end; false when it did not end with 0.
  bool Exit();

  const std::vector<std::string>& faults() const { return faults_; }

 private:
  std::unique_ptr<InteractivePlayer> player_;
  std::map<std::string, std::vector<double>> times_;  // by the command's first word
  std::vector<std::string> faults_;
  bool exited_ = false;
};

// The stretches of sound in a recording, as [first frame, frame after the
// last); a silence shorter than `gap` frames (a zero crossing) splits none.
std::vector<std::pair<std::size_t, std::size_t>> Sounds(const RecordedSound& recording, std::size_t gap = 441);

// What a sound server may miss of a stream on a busy machine, in frames:
// PipeWire run headless (without real-time scheduling, as in the tests) now
// and then misses a graph cycle of 1024 frames, and the sink hears silence
// there; PulseAudio misses nothing.
std::size_t MissedCycleFrames(Road road);

// One run on a road that reaches a recorded sink: a cycle that loads the
// modules, cycles of seven commands on "five.wav", then a play, pause,
// resume and stop of it measured at the sink, and a waiting play of the half
// second of "mono.wav".
struct RoadRow {
  double play_ms = 0;    // PLAY sent to the first sound heard
  double pause_ms = 0;   // PAUSE sent to silence
  double resume_ms = 0;  // PLAY sent again to sound
  double stop_ms = 0;    // STOP sent to silence
  double end_ms = 0;     // the last sample of the waiting play heard to its return
  double open_ms = 0;    // OPEN's answer, the median of the run's
  std::string slowest_command;
  double slowest_command_ms = 0;  // the median of the slowest command's answers
  double cycle_ms = 0;            // the seven commands of a cycle, the median
  double first_cycle_ms = 0;      // the run's first, loading the modules on the way
  // What the checks of a run read.
  std::size_t sounds = 0;         // stretches of sound heard
  std::size_t waited_frames = 0;  // the waiting play's stretch, less the silences in it
  // The silences inside the waiting play's stretch (a zero crossing of the
  // tone is one frame, a silence is a run of kSilenceInside or more): what
  // the sink did not get in time, and heard later.
  static constexpr std::size_t kSilenceInside = 64;
  std::size_t waited_silent_frames = 0;
  // From each command to when the recording first held the frame that
  // answered it (ExactRecording::SeenAt): the play's, the resume's and the
  // waiting play's first sound, the pause's and the stop's first silence.
  // Never negative for a player that waits for its commands, however late
  // the sink ran; the times above, by the sink's clock, may be, where the
  // sink stalled over the command.
  double play_seen_ms = 0;
  double pause_seen_ms = 0;
  double resume_seen_ms = 0;
  double stop_seen_ms = 0;
  double waiting_play_seen_ms = 0;
  // The last three sounds' lengths and how late the sink ran, for a check
  // that fails to tell.
  std::string heard;
  std::vector<std::string> faults;  // wrong answers
};

// Measures one run of the player named by the arguments, on `road` to a new
// recorded sink of `server`.
RoadRow MeasureRoad(const char* program_variable, const char* default_program, Road road, const SoundServer& server,
                    int cycles = 5);

// One run on the silent output: the commands as above, then a waiting play
// of a file of 1.5 s, timed on the steady clock.
struct SilentRow {
  double waited_ms = 0;  // PLAY /w of 1.5 s, sent to returned
  double end_ms = 0;     // past the 1.5 s
  double open_ms = 0;
  std::string slowest_command;
  double slowest_command_ms = 0;
  double cycle_ms = 0;
  double first_cycle_ms = 0;
  std::vector<std::string> faults;
};

SilentRow MeasureSilent(const char* program_variable, const char* default_program, int cycles = 5);

// One row of the table, for the record.
void PrintRow(const std::string& road, const RoadRow& row);
void PrintRow(const SilentRow& row);

}  // namespace velmora::test
