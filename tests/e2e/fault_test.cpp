// What the player does with hostile input, a reader that goes away, broken
// media and long runs: every case ends in a clear result, never a crash or a
// hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "interactive_player.h"
#include "media_fixtures.h"
#include "midi_writer.h"
#include "player.h"
#include "process.h"
#include "pulse_server.h"
#include "sink_recording.h"
#include "sound_roads.h"
#include "start_in_media.h"
#include "timing.h"

namespace velmora::test {
namespace {

using namespace std::string_literals;

ProcessResult RunDummy(const std::vector<std::string>& args, const std::string& input, ProcessOptions options = {}) {
  options.env["VELMORA_OUTPUT"] = "silent";
  if (options.working_dir.empty()) options.working_dir = MediaFixtures::Get().folder().string();
  auto result = RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, args, input, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0);
  return result;
}

std::string Repeat(const std::string& text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

TEST(Faults, HostileInputLines) {
  const std::string huge(50u << 20, 'a');
  const std::string long_path = "/" + std::string(5000, 'p') + ".wav";
  struct Case {
    const char* name;
    std::string input, output;
    int status;
  };
  const Case cases[] = {
      {"a line of 50 MB", huge + "\nopen " + huge + "\nexit 3\n", ">>>", 3},
      {"NUL bytes", "ex\0it 3\nopen tone\0.wav\nexit \0 9\n"s, ">>>", 0},
      {"high bytes in words and paths", "\xFF\xFE\nEXIT\x80 1\nopen \x81\x40\xE3\x81.wav \"\x82\xA0\"\nexit 4\n",
       ">>>>", 4},
      {"invalid sequences in a status", "exit \xC3\x28 5\n", ">", 0},
      {"a path beyond the platform's limit", "open " + long_path + "\nopen \"" + long_path + "\"\nexit 2\n", ">>>", 2},
      {"100,000 commands", Repeat("stop\npause\n", 50000) + "exit 7\n",
       Repeat(">MCI ERROR !:Stop\n\n>MCI ERROR !:Pause\n\n", 50000) + ">", 7},
  };
  for (const auto& c : cases) {
    const auto result = RunDummy({}, c.input);
    EXPECT_EQ(result.out, Banner() + c.output) << c.name;
    EXPECT_EQ(result.exit_status, c.status) << c.name;
  }
  // The same long path as the launch argument.
  const auto result = RunDummy({long_path}, "exit 1\n");
  EXPECT_EQ(result.out, Banner() + ">");
  EXPECT_EQ(result.exit_status, 1);
}

TEST(Faults, AReaderThatGoesAwayDoesNotEndThePlayer) {
  ProcessOptions options;
  options.close_output_early = true;
  const auto result = RunDummy({"tone.wav"}, Repeat("help\n", 2000) + "play /w\nexit 6\n", options);
  EXPECT_EQ(result.exit_status, 6);
}

TEST(Faults, BrokenMediaEndsInAClearResult) {
  // Opens, plays to its real end and rewinds on the next play. (The media are
  // made before the clock starts.)
  MediaFixtures::Get();
  for (const std::string name : {"truncated.wav", "claims-days.flac"}) {
    const auto start = Clock::now();
    const auto result = RunDummy({name}, "play /w\nplay /w\nexit\n");
    EXPECT_EQ(result.out,
              Banner() + "[Command Line]Open : " + name + "\n>Play - " + name + "\n\n>Play - " + name + "\n\n>")
        << name;
    EXPECT_LT(SecondsSince(start), 5.0) << name;
  }
  // A file it may not read.
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto locked = dir.path() / "locked.wav";
  std::filesystem::copy_file(MediaFixtures::Get()["tone.wav"], locked);
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  ProcessOptions options;
  options.working_dir = dir.path().string();
  // Root reads everything, unless told to heed the permission bits: then the
  // player starts wherever the build is, and still may not read the file.
  if (geteuid() == 0) options.without_permission_override = true;
  const auto result = RunDummy({}, "open locked.wav\nplay\n", options);
  EXPECT_EQ(result.out, Banner() + ">MCI OPEN ERROR!>MCI ERROR !:Play\n\n>");
}

TEST(Faults, MediaThatChangesWhileItPlays) {
  TempDir dir;
  const auto deleted = dir.path() / "deleted.wav";
  const auto truncated = dir.path() / "truncated.flac";
  std::filesystem::copy_file(MediaFixtures::Get()["long.wav"], deleted);
  std::filesystem::copy_file(MediaFixtures::Get()["ten.flac"], truncated);
  ProcessOptions options;
  options.env = {{"VELMORA_OUTPUT", "silent"}};
  options.working_dir = dir.path().string();
  auto player = StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {}, options);
  player.ReadUntil("\n>");

  player.Send("open deleted.wav");
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), ">Play - deleted.wav\n\n>");
  std::filesystem::remove(deleted);
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - deleted.wav\n\n>");

  player.Send("open truncated.flac");
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), ">Play - truncated.flac\n\n>");
  // Cut while it plays, right after play has answered.
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 3);
  const auto start = Clock::now();
  player.Send("play /w");
  const auto answer = player.ReadUntil("\n>", std::chrono::seconds(15));
  EXPECT_TRUE(answer == "Play - truncated.flac\n\n>" || answer == "MCI ERROR !:Play\n\n>") << answer;
  // It ends with what was left, well before the ten seconds the file had.
  EXPECT_LT(SecondsSince(start), 8.0);
  player.Send("exit 2");
  EXPECT_EQ(player.Finish(), 2);
}

// SIGTERM, SIGHUP and SIGINT (input is a pipe here, not a terminal) end the
// player as they end any program, at the prompt and in a waiting play, on
// every road.
TEST(Faults, SignalsEndThePlayerByTheirDefaultAction) {
  PulseServer server;
  for (const Road road : {Road::kPulseAudio, Road::kAlsa, Road::kSilent}) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
      for (const bool playing : {false, true}) {
        SCOPED_TRACE(Name(road) + ", " + sigabbrev_np(signal) + (playing ? ", playing" : ", at the prompt"));
        auto player = StartInMedia({"ten.flac"}, RoadEnv(road, server.ClientEnv()));
        ASSERT_EQ(player.ReadUntil("\n>"), Banner() + "[Command Line]Open : ten.flac\n>");
        if (playing) {
          // Signalled once it plays: its stream is on the server, or the
          // silent output's thread runs.
          const long threads = player.Status("Threads");
          player.Send("play /w");
          const auto plays = [&] {
            if (road != Road::kSilent) return server.PlaysFrom(player.pid());
            return player.Status("Threads") > threads;
          };
          ASSERT_TRUE(WaitUntil(plays, std::chrono::seconds(5)));
        }
        kill(player.pid(), signal);
        const auto end = player.WaitForEnd(std::chrono::seconds(1));
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, signal);
      }
    }
  }
}

// Only the main thread takes the signals sent to the whole process: the
// engine's threads and those of the libraries it starts block them, so that
// no handler runs where it does not expect to (libedit's crashes there).
TEST(Faults, OnlyTheMainThreadTakesProcessSignals) {
  PulseServer server;
  for (const Road road : {Road::kPulseAudio, Road::kAlsa, Road::kSilent}) {
    for (const char* file : {"ten.flac", "tone.m4a"}) {
      SCOPED_TRACE(Name(road) + ", " + file);
      auto player = StartInMedia({}, RoadEnv(road, server.ClientEnv()));
      player.Send("open "s + file);
      player.Send("play");
      EXPECT_EQ(player.ReadUntil("Play - "s + file + "\n\n>"), Banner() + ">>Play - " + file + "\n\n>");
      const auto threads = ThreadsBlockingProcessSignals(player.pid());
      ASSERT_GE(threads.size(), 3u) << "the main thread, the feeder and the output's";
      for (const auto& [thread, blocks] : threads) EXPECT_EQ(blocks, thread != 0) << "thread " << thread;
      player.Send("exit 0");
      EXPECT_EQ(player.Finish(), 0);
    }
  }
}

// A server that hangs (stopped with SIGSTOP) holds nothing up: start-up and
// OPEN answer at once, PLAY fails within two seconds, whether the output was
// never connected or was open and paused; once the server thaws, PLAY sounds.
TEST(Faults, AFrozenSoundServerHoldsNothingUp) {
  PulseServer server;
  server.Freeze();
  auto start = Clock::now();
  auto player = StartInMedia({"long.wav"}, server.ClientEnv());
  EXPECT_EQ(player.ReadUntil("\n>"), Banner() + "[Command Line]Open : long.wav\n>");
  EXPECT_LT(SecondsSince(start), 2.0) << "start-up";
  const auto answers_within_the_limit = [&](const std::string& command, const std::string& answer) {
    start = Clock::now();
    player.Send(command);
    EXPECT_EQ(player.ReadUntil(answer), answer) << command;
    EXPECT_LT(SecondsSince(start), 2.0) << command;
  };
  answers_within_the_limit("open tone.wav", ">");
  answers_within_the_limit("play", "MCI ERROR !:Play\n\n>");
  answers_within_the_limit("play /w", "MCI ERROR !:Play\n\n>");

  server.Thaw();
  {
    SinkRecording recording(server);
    player.Send("play /w");
    EXPECT_EQ(player.ReadUntil("\n>"), "Play - tone.wav\n\n>");
    EXPECT_NEAR(SoundingSeconds(recording.Stop()), 1.0, 0.1);
  }

  player.Send("open long.wav");
  player.Send("play");
  player.Send("pause");
  EXPECT_EQ(player.ReadUntil("Pause\n\n>"), ">Play - long.wav\n\n>Pause\n\n>");
  server.Freeze();
  answers_within_the_limit("play", "MCI ERROR !:Play\n\n>");
  server.Thaw();
  {
    SinkRecording recording(server);
    player.Send("play /w");
    EXPECT_EQ(player.ReadUntil("\n>"), "Play - long.wav\n\n>");
    EXPECT_GT(SoundingSeconds(recording.Stop()), 1.5);
  }
  player.Send("exit 3");
  EXPECT_EQ(player.Finish(), 3);
}

// An OPEN that takes long (a server that hangs takes its whole time limit to
// refuse) holds no signal back: SIGTERM ends the player at once, by the
// signal, and the half-done open goes with it.
TEST(Faults, SigtermEndsASlowOpenAtOnce) {
  PulseServer server;
  auto player = StartInMedia({}, server.ClientEnv());
  EXPECT_EQ(player.ReadUntil(">"), Banner() + ">");
  server.Freeze();
  const auto opened = Clock::now();
  player.Send("open tone.wav");
  // Well inside the open: the server's time limit is three quarters of a
  // second from the open, which an open that held the signal back would wait
  // out.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::kill(player.pid(), SIGTERM), 0);
  const auto end = player.WaitForEnd(std::chrono::seconds(5));
  EXPECT_LT(SecondsSince(opened), 0.7);
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_FALSE(end.timed_out);
  server.Thaw();
}

// VELMORA_LOG names a file that gets one line for each OPEN, PLAY, PAUSE or
// STOP that failed, saying why; what the player writes stays as it is.
TEST(Faults, TheLogSaysWhyAFileDidNotPlay) {
  TempDir dir;
  const auto midi = dir.path() / "song.mid";
  std::ofstream(midi, std::ios::binary) << WriteMidiFile(0, 96, {MidiTrack().NoteOn(0, 0, 60).NoteOff(96, 0, 60)});
  const auto log = dir.path() / "why.log";
  const std::string input = "open garbled.mp3\nopen " + midi.string() + "\nopen tone.wav\nplay\npause\nexit\n";
  // No SoundFont where VELMORA_SOUNDFONT points, no sound server, and ALSA's
  // default device, which stands in for the server, a card that is not there.
  dir.Write(".asoundrc", "pcm.!default { type hw card 57 }\n");
  ProcessOptions unlogged;
  unlogged.working_dir = MediaFixtures::Get().folder().string();
  unlogged.env = {{"VELMORA_SOUNDFONT", (dir.path() / "nowhere.sf2").string()},
                  {"PULSE_SERVER", "unix:" + (dir.path() / "no-server").string()},
                  {"HOME", dir.path().string()},
                  {"VELMORA_OUTPUT", ""},
                  {"VELMORA_LOG", ""}};
  ProcessOptions logged = unlogged;
  logged.env["VELMORA_LOG"] = log.string();
  const auto without = RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {}, input, unlogged);
  EXPECT_FALSE(std::filesystem::exists(log));
  const auto with = RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {}, input, logged);
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.err, without.err);
  EXPECT_EQ(with.out, Banner() + ">MCI OPEN ERROR!>MCI OPEN ERROR!>>MCI ERROR !:Play\n\n>MCI ERROR !:Pause\n\n>");

  std::istringstream lines(ReadFile(log));
  std::vector<std::string> logged_lines;
  for (std::string line; std::getline(lines, line);) logged_lines.push_back(line);
  ASSERT_EQ(logged_lines.size(), 4u) << ReadFile(log);
  const std::pair<std::string, std::string> expected[] = {
      {"OPEN \"garbled.mp3\": ", "FFmpeg"},
      {"OPEN \"" + midi.string() + "\": ", "SoundFont " + (dir.path() / "nowhere.sf2").string()},
      {"PLAY \"tone.wav\": ",
       "no PulseAudio or PipeWire sound server answered, and ALSA's default device cannot be opened"},
      {"PAUSE \"tone.wav\": ", "nothing is playing"}};
  for (std::size_t i = 0; i < logged_lines.size(); ++i) {
    const std::string& line = logged_lines[i];
    // "YYYY-MM-DD HH:MM:SS.mmm " first.
    ASSERT_GT(line.size(), 24u) << line;
    EXPECT_EQ(line[4], '-') << line;
    EXPECT_EQ(line[13], ':') << line;
    EXPECT_EQ(line.substr(24, expected[i].first.size()), expected[i].first) << line;
    EXPECT_NE(line.find(expected[i].second), std::string::npos) << line;
  }
}

// Low sample rates play to their end on every road: the feeder always finds
// room in the ring for what it decodes.
TEST(Faults, LowSampleRatesPlayToTheirEnd) {
  TempDir dir;
  const int rates[] = {1000, 2000, 4000};
  for (const int rate : rates) {
    ProcessOptions sox;
    sox.argv = {"sox",
                "-n",
                "-r",
                std::to_string(rate),
                "-c",
                "1",
                "-b",
                "16",
                (dir.path() / ("tone-" + std::to_string(rate) + ".wav")).string(),
                "synth",
                "1",
                "sine",
                std::to_string(rate / 8),
                "vol",
                "0.5"};
    ASSERT_EQ(RunProcess(sox).exit_status, 0);
  }
  PulseServer server;
  for (const Road road : {Road::kPulseAudio, Road::kAlsa, Road::kSilent}) {
    for (const int rate : rates) {
      const std::string name = "tone-" + std::to_string(rate) + ".wav";
      SCOPED_TRACE(name + " on the road " + Name(road));
      // A sink that takes back nothing it rendered, so that its recording is
      // what was heard (the server's own null sink renders seconds ahead).
      std::optional<ExactRecording> recording;
      if (road != Road::kSilent) recording.emplace(server, "mono");
      ProcessOptions options;
      options.working_dir = dir.path().string();
      options.env = RoadEnv(road, recording ? recording->PlayerEnv() : server.ClientEnv());
      options.timeout = std::chrono::seconds(15);
      const auto start = Clock::now();
      const auto result = RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {name}, "play /w\nexit\n", options);
      const double seconds = SecondsSince(start);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.out, Banner() + "[Command Line]Open : " + name + "\n>Play - " + name + "\n\n>");
      EXPECT_GE(seconds, 0.9);
      if (recording) {
        // A second of tone at the sink's 44.1 kHz.
        EXPECT_NEAR(static_cast<double>(recording->Stop().WithoutSilence().frames()), 44100.0, 4410.0);
      }
    }
  }
}

void WriteRandomBytes(const std::filesystem::path& file, std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(file, std::ios::binary) << bytes;
}

void Make(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  const auto result = RunProcess(options);
  ASSERT_EQ(result.exit_status, 0) << options.argv[0] << ": " << result.err;
}

// A file opens only when its start decodes as the sound it claims to be:
// random bytes under the names of media files never reach the speakers as
// noise, while real files with tags, cover art or junk in front still open.
TEST(Faults, OpenTellsSoundFromBytesThatOnlyLookLikeIt) {
  const auto& media = MediaFixtures::Get();
  TempDir dir;
  struct Random {
    std::uint32_t seed;
    std::size_t size;
  };
  // Seeds 18 and 53 were taken for MP3 by their name and 1217 by libsndfile's
  // MPEG reader, which played them.
  const Random mp3s[] = {{18, 1 << 20}, {53, 1 << 20}, {1217, 64 << 10}, {4, 64 << 10}};
  std::vector<std::string> garbage;
  for (const auto& [seed, size] : mp3s) {
    garbage.push_back("random-" + std::to_string(seed) + ".mp3");
    WriteRandomBytes(dir.path() / garbage.back(), seed, size);
  }
  std::uint32_t seed = 100;
  for (const std::string extension : {"flac", "ogg", "m4a", "wav"}) {
    for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20}) {
      garbage.push_back("random-" + std::to_string(seed) + "." + extension);
      WriteRandomBytes(dir.path() / garbage.back(), seed++, size);
    }
  }
  const auto tone = media["tone.wav"].string();
  const auto mp3 = dir.path() / "tone.mp3";
  Make({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", tone, "-c:a", "libmp3lame", mp3.string()});
  const auto cover = dir.path() / "cover.png";
  Make({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=500x500", "-frames:v", "1",
        cover.string()});
  Make({"ffmpeg",
        "-nostdin",
        "-loglevel",
        "error",
        "-i",
        tone,
        "-i",
        cover.string(),
        "-map",
        "0",
        "-map",
        "1",
        "-c:a",
        "libmp3lame",
        "-c:v",
        "copy",
        "-id3v2_version",
        "3",
        "-metadata",
        "title=Tone",
        (dir.path() / "cover-art.mp3").string()});
  WriteRandomBytes(dir.path() / "junk-first.mp3", 9, 3000);
  std::ofstream(dir.path() / "junk-first.mp3", std::ios::binary | std::ios::app) << ReadFile(mp3);
  std::ofstream(dir.path() / "zeros-first.mp3", std::ios::binary) << std::string(5000, '\0') << ReadFile(mp3);
  std::ofstream(dir.path() / "named.mp3", std::ios::binary) << ReadFile(media["tone.m4a"]);
  const std::string genuine[] = {"cover-art.mp3", "junk-first.mp3", "zeros-first.mp3", "named.mp3"};

  ProcessOptions options;
  options.working_dir = dir.path().string();
  for (const auto& name : garbage) {
    EXPECT_EQ(RunDummy({}, "open " + name + "\nplay\n", options).out,
              Banner() + ">MCI OPEN ERROR!>MCI ERROR !:Play\n\n>")
        << name;
  }
  for (const auto& name : genuine) {
    EXPECT_EQ(RunDummy({}, "open " + name + "\nplay /w\n", options).out, Banner() + ">>Play - " + name + "\n\n>")
        << name;
  }
}

// Names that FFmpeg would read as a protocol, a pipe or an option name the
// file in the current folder, as other names do.
TEST(Faults, NamesWithColonsAndDashesOpenThatVeryFile) {
  TempDir dir;
  const std::string names[] = {"Live:Track.m4a", "http:x.m4a", "pipe:0.m4a", "file:y.m4a", "-dash.m4a", "a:b.wav"};
  for (const auto& name : names) {
    const auto source = name.ends_with(".wav") ? "tone.wav" : "tone.m4a";
    std::filesystem::copy_file(MediaFixtures::Get()[source], dir.path() / name);
  }
  ProcessOptions options;
  options.working_dir = dir.path().string();
  for (const auto& name : names) {
    EXPECT_EQ(RunDummy({}, "open " + name + "\nplay /w\n", options).out, Banner() + ">>Play - " + name + "\n\n>")
        << name;
    EXPECT_EQ(RunDummy({name}, "play\n", options).out,
              Banner() + "[Command Line]Open : " + name + "\n>Play - " + name + "\n\n>")
        << name;
  }
}

int OpenFiles(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// Through a real sound server, which each open connects to anew.
TEST(Faults, ThousandCyclesLeaveNothingBehind) {
  PulseServer server;
  auto player = StartInMedia({}, server.ClientEnv());
  player.ReadUntil("\n>");
  const std::string cycle = "open tone.flac\nplay\npause\nstop\n";
  const std::string answers = ">Play - tone.flac\n\n>Pause\n\n>Stop\n\n>";
  const auto run_cycles = [&](int count) {
    for (int i = 0; i < count; ++i) {
      player.Send(cycle.substr(0, cycle.size() - 1));
      ASSERT_EQ(player.ReadUntil(answers), answers) << "cycle " << i;
    }
  };
  run_cycles(50);
  const int files = OpenFiles(player.pid());
  const long threads = player.Status("Threads");
  const long memory = player.Status("VmRSS");
  run_cycles(1000);
  EXPECT_EQ(OpenFiles(player.pid()), files);
  EXPECT_EQ(player.Status("Threads"), threads);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (AddressSanitizer holds freed memory back on purpose, and there its leak
  // checker speaks instead; ThreadSanitizer's own records grow with every
  // thread and lock made, an OPEN's read-ahead thread among them: 5.5 MB
  // over the thousand cycles, seen once.)
  EXPECT_LT(player.Status("VmRSS") - memory, 4096) << "kB";
#else
  (void)memory;
#endif
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

}  // namespace
}  // namespace velmora::test
