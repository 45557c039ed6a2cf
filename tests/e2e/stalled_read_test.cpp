// A disk that is slow to answer: one read of the playing file (or of the
// SoundFont a MIDI song plays with) sleeps for seconds, made so by a library
// preloaded into the player (tests/support/stall_reads). Every decoder's
// library on a real file, played to a real server's null sink: the commands
// typed during the stall answer at once, and the stall is heard as a gap,
// after which play goes on from the next sample, none lost and none twice.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "heard_tone.h"
#include "interactive_player.h"
#include "measured_media.h"
#include "midi_writer.h"
#include "player.h"
#include "sink_recording.h"
#include "sound_roads.h"
#include "sound_server.h"
#include "timing.h"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

// The stall, and the bound on an answer during it: a command that waits for
// the read takes the rest of the stall, twice the bound, while a player built
// with ThreadSanitizer on a busy machine takes over a second only to exit.
// The stall is longer than all that the player and the server hold ahead (a
// second and the server's three), so that a part of it is heard.
constexpr double kStallSeconds = 5;
constexpr double kAnswerBound = 2.5;

// How a recording tells which frame of the file each of its frames is.
enum class Heard {
  kRamp16,   // the 16-bit ramp, every frame its own number
  kTone441,  // the 441 Hz tone of 4 s: a frame lost or repeated breaks its phase or its length
  kSong,     // the MIDI song: as long as it is heard without a stall
};

// Which read stalls: one made once the file is open (opening a small file,
// the libraries read it through, some twice, and decode its first packets).
struct StalledFile {
  const char* name;
  const char* played;  // in the measured media's folder, or the song the test writes
  bool soundfont;      // the SoundFont's first read stalls
  double at;           // else the played file's first read that reaches this share of it
  Heard heard;
};

void PrintTo(const StalledFile& stall, std::ostream* out) { *out << stall.played; }

// What is typed during the stall.
enum class During {
  kNothing,  // a waiting play plays through it to the end
  kPauseThenPlay,
  kStop,
  kOpen,  // another file
  kExit,
};

const char* NameOf(During during);
void PrintTo(During during, std::ostream* out) { *out << NameOf(during); }

const char* NameOf(During during) {
  switch (during) {
    case During::kNothing: return "PlayWaitsThroughIt";
    case During::kPauseThenPlay: return "PauseThenPlay";
    case During::kStop: return "Stop";
    case During::kOpen: return "OpenAnother";
    case During::kExit: return "Exit";
  }
  return "";
}

// C4 on a piano for 1.5 s, then on the same channel a string ensemble (a
// program whose samples the synthesizer loads only when it is chosen) for
// 1.5 s.
std::string Song() {
  return WriteMidiFile(
      0, 480,
      {MidiTrack().NoteOn(0, 0, 60).NoteOff(1440, 0, 60).Program(0, 0, 48).NoteOn(0, 0, 64).NoteOff(1440, 0, 64)});
}

// A player on `file` with its reads stalled as `stall` says, playing to a
// recorded sink.
struct StalledPlayer {
  StalledPlayer(const StalledFile& stall, const TempDir& dir, Road road = Road::kPulseAudio,
                double seconds = kStallSeconds)
      : server(StartSoundServer(ServerOf(road))), recorder(*server, "front-left,front-right") {
    const auto media = MeasuredMedia::Get().folder();
    ProcessOptions options;
    options.working_dir = media.string();
    options.env = RoadEnv(road, recorder.PlayerEnv());
    options.env["LD_PRELOAD"] = VELMORA_TEST_STALL_PRELOAD;
    options.env["VELMORA_STALL_SECONDS"] = std::to_string(seconds);
    options.env["VELMORA_STALL_NOTE"] = note = (dir.path() / "stalls").string();
    options.env["VELMORA_STALL_ARMED_BY"] = (dir.path() / "armed").string();
    if (stall.soundfont) {
      // The SoundFont under a name of its own.
      played = (dir.path() / "song.mid").string();
      const auto soundfont = dir.path() / "slow.sf2";
      std::filesystem::create_symlink(std::filesystem::canonical("/usr/share/sounds/sf2/default-GM.sf2"), soundfont);
      options.env["VELMORA_SOUNDFONT"] = soundfont.string();
      options.env["VELMORA_STALL_FILE"] = soundfont.string();
    } else {
      played = stall.played;
      const auto size = static_cast<double>(std::filesystem::file_size(media / stall.played));
      options.env["VELMORA_STALL_FILE"] = stall.played;
      options.env["VELMORA_STALL_OFFSET"] = std::to_string(static_cast<std::uintmax_t>(stall.at * size));
    }
    options.argv = PlayerCommand("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {played});
    player = std::make_unique<InteractivePlayer>(options);
    EXPECT_EQ(player->ReadUntil("\n>"), Banner() + "[Command Line]Open : " + played + "\n>");
    dir.Write("armed", "");
  }

  bool Stalled() const { return ReadFile(note).find("stalled") != std::string::npos; }
  bool Resumed() const { return ReadFile(note).find("resumed") != std::string::npos; }

  // Sends a command and reads its answer; the seconds it took.
  double Answer(const std::string& command, const std::string& answer) {
    const auto start = Clock::now();
    player->Send(command);
    EXPECT_EQ(player->ReadUntil(answer, milliseconds(20000)), answer) << command;
    return SecondsSince(start);
  }

  std::unique_ptr<SoundServer> server;
  ExactRecording recorder;
  std::string played;
  std::string note;
  std::unique_ptr<InteractivePlayer> player;
};

// The frames heard, silences left out, as numbers of the ramp's frames.
void ExpectTheRampOnce(const RecordedSound& recording) {
  long before = -1;
  std::size_t jumps = 0;
  for (std::size_t i = 0; i < recording.frames(); ++i) {
    if (recording.Silent(i)) continue;
    const long frame = MeasuredMedia::Ramp16Frame(recording.at(i, 0), recording.at(i, 1));
    // (Frame 32768 is silence: both its samples are 0.)
    if (frame != before + 1 && !(before == 32767 && frame == 32769)) {
      if (++jumps <= 3) ADD_FAILURE() << "from frame " << before << " to " << frame << " at " << i;
    }
    before = frame;
  }
  EXPECT_EQ(jumps, 0u);
  EXPECT_EQ(before, MeasuredMedia::kRamp16Frames - 1) << "the last frame heard";
}

// The 10 ms steps that hold sound, in a recording of the song.
std::size_t SoundingSteps(const RecordedSound& recording) {
  constexpr std::size_t kStep = MeasuredMedia::kRate / 100;
  std::size_t steps = 0;
  for (std::size_t at = 0; at + kStep <= recording.frames(); at += kStep) {
    if (recording.Rms(0, at, at + kStep) > 0.001) ++steps;
  }
  return steps;
}

// The song played to its end without a stall: how many steps hold sound.
std::size_t SongStepsWithoutAStall(const std::string& song) {
  const auto server = StartSoundServer(ServerKind::kPulseAudio);
  ExactRecording recorder(*server, "front-left,front-right");
  ProcessOptions options;
  options.env = RoadEnv(Road::kPulseAudio, recorder.PlayerEnv());
  RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {song}, "play /w\nexit\n", options);
  return SoundingSteps(recorder.Stop());
}

class StalledRead : public ::testing::TestWithParam<std::tuple<StalledFile, During>> {};

TEST_P(StalledRead, CommandsAnswerAtOnceAndTheStallIsAGap) {
  const auto& [stall, during] = GetParam();
  TempDir dir;
  if (stall.soundfont) dir.Write("song.mid", Song());
  StalledPlayer run(stall, dir);
  auto& player = *run.player;
  const std::string play_answer = "Play - " + run.played + "\n\n>";

  if (during == During::kNothing) {
    player.Send("play /w");
    EXPECT_EQ(player.ReadUntil(play_answer, milliseconds(30000)), play_answer);
    EXPECT_TRUE(run.Stalled()) << "no read stalled";
    player.Send("exit");
    EXPECT_EQ(player.Finish(), 0);
    const auto recording = run.recorder.Stop();
    for (const auto& [at, length] : recording.Gaps(441)) std::printf("gap at %zu: %zu frames\n", at, length);
    EXPECT_FALSE(recording.Gaps(static_cast<std::size_t>(0.1 * kStallSeconds * MeasuredMedia::kRate)).empty())
        << "the stall was not heard as a gap";
    switch (stall.heard) {
      case Heard::kRamp16: ExpectTheRampOnce(recording); break;
      case Heard::kTone441: ExpectTheToneHeardOnce(recording); break;
      case Heard::kSong: {
        const double steps = static_cast<double>(SongStepsWithoutAStall(run.played));
        EXPECT_NEAR(static_cast<double>(SoundingSteps(recording)), steps, 3) << "steps of 10 ms that hold sound";
        break;
      }
    }
    return;
  }

  std::vector<std::pair<std::string, double>> answers;  // each command, and the seconds it took
  answers.emplace_back("play", run.Answer("play", play_answer));
  ASSERT_TRUE(WaitUntil([&] { return run.Stalled(); }, milliseconds(15000))) << "no read stalled";
  // (A PLAY that waited for the read sends the next command after the stall.)
  EXPECT_FALSE(run.Resumed()) << "the stall was over before the command";
  switch (during) {
    case During::kPauseThenPlay:
      answers.emplace_back("pause", run.Answer("pause", "Pause\n\n>"));
      answers.emplace_back("play", run.Answer("play", play_answer));
      break;
    case During::kStop: answers.emplace_back("stop", run.Answer("stop", "Stop\n\n>")); break;
    case During::kOpen:
      answers.emplace_back("open", run.Answer("open " + MeasuredMedia::Get()["mono.wav"].string(), ">"));
      break;
    default: break;
  }
  // The player ends at once, whatever its reads are doing.
  const auto start = Clock::now();
  player.Send("exit");
  const auto end = player.WaitForEnd(milliseconds(20000));
  answers.emplace_back("exit", SecondsSince(start));
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_FALSE(end.timed_out);
  for (const auto& [command, seconds] : answers) {
    EXPECT_LT(seconds, kAnswerBound) << command << " waited for the read";
    std::printf("%s: %.3f s\n", command.c_str(), seconds);
  }
}

// The file of each decoder's library, stalled halfway through.
INSTANTIATE_TEST_SUITE_P(
    Decoders, StalledRead,
    ::testing::Combine(::testing::Values(StalledFile{"Wav", "ramp16.wav", false, 0.5, Heard::kRamp16},
                                         StalledFile{"Flac", "ramp16.flac", false, 0.5, Heard::kRamp16},
                                         StalledFile{"Ogg", "tone441.ogg", false, 0.5, Heard::kTone441},
                                         StalledFile{"Mp3", "tone441.mp3", false, 0.5, Heard::kTone441},
                                         StalledFile{"M4a", "tone441.m4a", false, 0.5, Heard::kTone441},
                                         StalledFile{"SoundFont", "song.mid", true, 0, Heard::kSong}),
                       ::testing::Values(During::kNothing, During::kPauseThenPlay, During::kStop, During::kOpen,
                                         During::kExit)),
    [](const auto& test) { return std::string(std::get<0>(test.param).name) + "_" + NameOf(std::get<1>(test.param)); });

// A read that stalls for a moment before the sound has started, for less
// than the player holds by then, is not heard: the server starts with what
// it holds, and the read is back before that has played. (It once made the
// server wait for seconds of silence in its place.) PipeWire run headless
// may skip a graph cycle on a busy machine, a gap far shorter than the bound.
class ShortStall : public ::testing::TestWithParam<Road> {};

TEST_P(ShortStall, BeforeTheSoundStartsIsNotHeard) {
  TempDir dir;
  StalledPlayer run({"Wav", "ramp16.wav", false, 0.25, Heard::kRamp16}, dir, GetParam(), 0.3);
  run.player->Send("play /w");
  EXPECT_EQ(run.player->ReadUntil("\n>", milliseconds(30000)), "Play - ramp16.wav\n\n>");
  EXPECT_TRUE(run.Resumed()) << "no read stalled";
  run.player->Send("exit");
  EXPECT_EQ(run.player->Finish(), 0);
  const auto recording = run.recorder.Stop();
  const auto gaps = recording.Gaps(MeasuredMedia::kRate / 10);
  EXPECT_TRUE(gaps.empty()) << "a gap of " << gaps.front().second << " frames at frame " << gaps.front().first;
  if (GetParam() != Road::kPipeWire) ExpectTheRampOnce(recording);
}

INSTANTIATE_TEST_SUITE_P(Roads, ShortStall, ::testing::Values(Road::kPulseAudio, Road::kAlsa, Road::kPipeWire),
                         [](const auto& test) { return Name(test.param); });

// A MIDI file is read whole as it opens, so its slow disk holds OPEN itself:
// SIGTERM and SIGINT (input is a pipe here) still end the player at once.
TEST(StalledMidiFile, SignalsEndAnOpenThatWaitsForTheDisk) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    TempDir dir;
    const auto song = dir.Write("song.mid", Song()).string();
    ProcessOptions options;
    options.env = {{"VELMORA_OUTPUT", "silent"},
                   {"LD_PRELOAD", VELMORA_TEST_STALL_PRELOAD},
                   {"VELMORA_STALL_FILE", "song.mid"},
                   {"VELMORA_STALL_SECONDS", std::to_string(kStallSeconds)},
                   {"VELMORA_STALL_NOTE", (dir.path() / "stalls").string()}};
    auto player = StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {}, options);
    EXPECT_EQ(player.ReadUntil(">"), Banner() + ">");
    player.Send("open " + song);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir.path() / "stalls").find("stalled") != std::string::npos; },
                          milliseconds(15000)));
    const auto sent = Clock::now();
    ASSERT_EQ(::kill(player.pid(), signal), 0);
    const auto end = player.WaitForEnd(milliseconds(20000));
    EXPECT_LT(SecondsSince(sent), kAnswerBound);
    EXPECT_EQ(end.signal, signal);
  }
}

}  // namespace
}  // namespace velmora::test
