// The real player on real media files, through the silent output, and through
// the ALSA output into ALSA's file plugin to hear what actually leaves the
// player.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "media_fixtures.h"
#include "player.h"
#include "sound_roads.h"
#include "timing.h"

namespace velmora::test {
namespace {

struct Timed {
  ProcessResult result;
  double seconds;
};

Timed Play(const std::vector<std::string>& args, const std::string& input,
           std::map<std::string, std::string> env = {{"VELMORA_OUTPUT", "silent"}}) {
  ProcessOptions options;
  options.working_dir = MediaFixtures::Get().folder().string();
  options.env = std::move(env);
  const auto start = Clock::now();
  auto result = RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, args, input, options);
  EXPECT_FALSE(result.timed_out);
  return {std::move(result), SecondsSince(start)};
}

TEST(Playback, PlayWaitTakesTheDurationAndASecondOneRewinds) {
  const std::string path = MediaFixtures::Get()["my tone.wav"].string();
  const auto run = Play({path}, "play /w\nplay -w\nexit 7\n");
  EXPECT_EQ(run.result.out,
            Banner() + "[Command Line]Open : " + path + "\n>Play - " + path + "\n\n>Play - " + path + "\n\n>");
  EXPECT_EQ(run.result.exit_status, 7);
  // Two plays of two seconds each (and start-up, which a loaded machine slows).
  EXPECT_GE(run.seconds, 4.0);
  EXPECT_LT(run.seconds, 7.0);
}

// SDL_AUDIODRIVER=dummy, which scripts written for earlier players set to
// play silently, still chooses the silent output.
TEST(Playback, OpenByPlainAndQuotedNames) {
  const auto run = Play({}, "open tone.flac\nplay /w\nopen \"my tone.wav\"\nsplay\nstop\nplay /w\nexit\n",
                        {{"SDL_AUDIODRIVER", "dummy"}});
  EXPECT_EQ(run.result.out, Banner() + ">>Play - tone.flac\n\n>>>Stop\n\n>Play - my tone.wav\n\n>");
  // Three seconds of sound, and a loaded machine adds a little; an SPLAY
  // that waited would add two more.
  EXPECT_GE(run.seconds, 3.0);
  EXPECT_LT(run.seconds, 4.5);
}

// M4A goes through the FFmpeg module, which the player loads from beside itself.
TEST(Playback, FormatsFromTheLoadedModulePlay) {
  const auto run = Play({}, "open tone.m4a\nplay /w\nexit\n");
  EXPECT_EQ(run.result.out, Banner() + ">>Play - tone.m4a\n\n>");
  EXPECT_GE(run.seconds, 0.9);
}

TEST(Playback, PauseAndPlayWithoutWaiting) {
  const auto run = Play({"long.wav"}, "play\npause\nplay\npause\nstop\nexit\n");
  EXPECT_EQ(run.result.out, Banner() +
                                "[Command Line]Open : long.wav\n>Play - long.wav\n\n>Pause\n\n>"
                                "Play - long.wav\n\n>Pause\n\n>Stop\n\n>");
  // Nothing waits: the commands answer at once, well before the two seconds
  // that the file lasts.
  EXPECT_LT(run.seconds, 2.0);
}

// Only playback pauses: before any PLAY, after STOP and once the media has
// played to its end PAUSE fails; a second PAUSE keeps the pause.
TEST(Playback, PauseNeedsPlayback) {
  const auto run = Play({"tone.wav"}, "pause\nplay\npause\npause\nstop\npause\nplay /w\npause\nexit\n");
  EXPECT_EQ(run.result.out, Banner() +
                                "[Command Line]Open : tone.wav\n>MCI ERROR !:Pause\n\n>Play - tone.wav\n\n>"
                                "Pause\n\n>Pause\n\n>Stop\n\n>MCI ERROR !:Pause\n\n>"
                                "Play - tone.wav\n\n>MCI ERROR !:Pause\n\n>");
  EXPECT_EQ(run.result.exit_status, 0);
}

// No sound server answers and ALSA's default device is a card that is not
// there: with no choice, with each output chosen that cannot play, and with
// a choice that names no output, the file opens and playing it fails.
TEST(Playback, WithoutAnyOutputPlayFailsRatherThanPretending) {
  const TempDir no_server;
  const TempDir home;
  home.Write(".asoundrc", "pcm.!default { type hw card 57 }\n");
  for (const char* chosen : {"", "pulse", "alsa", "no-such-output"}) {
    SCOPED_TRACE(chosen);
    const auto run = Play({"tone.wav"}, "play\nplay /w\nsplay\nexit\n",
                          {{"VELMORA_OUTPUT", chosen},
                           {"XDG_RUNTIME_DIR", no_server.path().string()},
                           {"PULSE_SERVER", ""},
                           {"HOME", home.path().string()}});
    EXPECT_EQ(run.result.out, Banner() +
                                  "[Command Line]Open : tone.wav\n>MCI ERROR !:Play\n\n>MCI ERROR !:Play\n\n"
                                  ">MCI ERROR !:sPlay\n\n>");
  }
}

TEST(Playback, FilesThatCannotPlayReportErrors) {
  for (const auto& [name, why] : MediaFixtures::BadFiles()) {
    const auto run = Play({}, "open " + name + "\nplay\nopen \"a folder.wav\"\nexit\n");
    EXPECT_EQ(run.result.out, Banner() + ">MCI OPEN ERROR!>MCI ERROR !:Play\n\n>MCI OPEN ERROR!>") << why;
  }
}

// ALSA's file plugin writes what the player hands the ALSA output, here as
// 32-bit floats (16-bit samples become floats exactly). Its null device
// takes the samples as fast as they come, not in real time: the output must
// not take that for a sound card about to run dry, and fill it with silence
// whenever the sound is not ready yet (a read that stalls for less time than
// the sound already handed over lasts, or a busy machine's decoder thread
// that is late).
TEST(Playback, TheToneReachesTheOutputWhole) {
  struct Case {
    const char* what;
    double stall_seconds;  // a read halfway through the file stalls this long; 0: none
  };
  for (const Case& c : {Case{"no stall", 0}, Case{"a 0.2 s stall halfway", 0.2}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto raw = dir.path() / "out.raw";
    dir.Write(".asoundrc", "pcm.!default { type plug slave { pcm { type file slave.pcm \"null\" file \"" +
                               raw.string() + "\" format \"raw\" } format FLOAT_LE } }\n");
    std::map<std::string, std::string> env{{"VELMORA_OUTPUT", "alsa"}, {"HOME", dir.path().string()}};
    if (c.stall_seconds > 0) {
      const auto size = std::filesystem::file_size(MediaFixtures::Get().folder() / "tone.wav");
      env["LD_PRELOAD"] = VELMORA_TEST_STALL_PRELOAD;
      env["VELMORA_STALL_FILE"] = "tone.wav";
      env["VELMORA_STALL_OFFSET"] = std::to_string(size / 2);
      env["VELMORA_STALL_SECONDS"] = std::to_string(c.stall_seconds);
      env["VELMORA_STALL_NOTE"] = (dir.path() / "stalls").string();
    }
    const auto run = Play({"tone.wav"}, "play /w\nexit\n", env);
    ASSERT_EQ(run.result.exit_status, 0);
    if (c.stall_seconds > 0) {
      EXPECT_EQ(ReadFile(dir.path() / "stalls").substr(0, 8), "stalled ");
    }
    const std::string bytes = ReadFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));

    // Left channel only; the tone is the same on both.
    std::vector<float> left;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) left.push_back(samples[i]);
    const auto first = std::find_if(left.begin(), left.end(), [](float s) { return std::fabs(s) > 0.01f; });
    const auto last = std::find_if(left.rbegin(), left.rend(), [](float s) { return std::fabs(s) > 0.01f; }).base();
    ASSERT_LT(first, last);
    const auto frames = static_cast<double>(last - first);
    EXPECT_NEAR(frames, 44100, 100);  // one second, neither cut short nor broken by silence

    double energy = 0;
    int crossings = 0;
    for (auto it = first; it != last; ++it) {
      energy += double{*it} * double{*it};
      if (it != first && (*(it - 1) < 0) != (*it < 0)) ++crossings;
    }
    EXPECT_NEAR(std::sqrt(energy / frames), 0.5 / std::sqrt(2.0), 0.02);  // half scale
    EXPECT_NEAR(crossings / 2.0 / (frames / 44100), 440, 5);
  }
}

}  // namespace
}  // namespace velmora::test
