// MIDI files in the real player: heard through a real PulseAudio server whose
// null sink is recorded, and the SoundFont they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "interactive_player.h"
#include "midi_writer.h"
#include "player.h"
#include "pulse_server.h"
#include "sink_recording.h"
#include "timing.h"

namespace velmora::test {
namespace {

constexpr double kRecordingRate = 48000;

// C4 for 0.4 s, a rest, E4 from 2.0 s to 2.4 s; with the release, 3.4 s.
std::string Song() {
  return WriteMidiFile(0, 480,
                       {MidiTrack().NoteOn(0, 0, 60).NoteOff(384, 0, 60).NoteOn(1536, 0, 64).NoteOff(384, 0, 64)});
}
constexpr double kLengthSeconds = 3.4;

double Ms(std::size_t samples) { return static_cast<double>(samples) * 1000 / kRecordingRate; }
std::size_t Samples(double ms) { return static_cast<std::size_t>(ms * kRecordingRate / 1000); }

// The first sample from `from` on that rises above a whisper; the end when none does.
std::size_t Onset(const std::vector<float>& samples, std::size_t from) {
  const auto it = std::find_if(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())),
                               samples.end(), [](float s) { return std::fabs(s) > 0.003f; });
  return static_cast<std::size_t>(it - samples.begin());
}

double Peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double peak = 0;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
    peak = std::max(peak, double{std::fabs(samples[i])});
  return peak;
}

TEST(Midi, HeardWhereTheTempoMapSaysAndAgainAfterTheEnd) {
  PulseServer server;
  TempDir dir;
  dir.Write("song.mid", Song());
  ProcessOptions options;
  options.env = server.ClientEnv();
  options.working_dir = dir.path().string();
  auto player = StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {"song.mid"}, options);
  EXPECT_EQ(player.ReadUntil("\n>"), Banner() + "[Command Line]Open : song.mid\n>");
  // Once to the end, then again: play at the end starts from the beginning.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SinkRecording recording(server);
    const auto start = Clock::now();
    player.Send("play /w");
    EXPECT_EQ(player.ReadUntil("\n>"), "Play - song.mid\n\n>");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, kLengthSeconds - 0.1);
    // The wait ends once the last sample has been heard. The test server's
    // null sink takes up a new stream only at its next wake-up, which pacat
    // too finds up to about two seconds away.
    EXPECT_LT(seconds, kLengthSeconds + 3);
    const auto heard = recording.Stop();

    const std::size_t first = Onset(heard, 0);
    ASSERT_LT(first, heard.size());
    const std::size_t second = Onset(heard, first + Samples(1000));
    ASSERT_LT(second, heard.size());
    // About two seconds apart. The decoder's own timing is exact (see the
    // device tests); on a busy machine the recorder drops and the engine may
    // add a moment of silence when its ring runs short, some hundreds of
    // milliseconds at worst.
    EXPECT_NEAR(Ms(second - first), 2000, 400);
    EXPECT_GT(Peak(heard, first, first + Samples(300)), 0.01);
    EXPECT_LT(Peak(heard, first + Samples(1400), second - Samples(150)), 0.0005);
    EXPECT_GT(Peak(heard, second, second + Samples(300)), 0.01);
    // Play /w came back once the release had died away.
    EXPECT_LT(Peak(heard, heard.size() - Samples(100), heard.size()), 0.0005);
  }
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

TEST(Midi, WithoutASoundFontOpenFails) {
  TempDir dir;
  dir.Write("song.mid", Song());
  ProcessOptions options;
  options.working_dir = dir.path().string();
  options.env = {{"VELMORA_OUTPUT", "silent"}, {"VELMORA_SOUNDFONT", (dir.path() / "none.sf2").string()}};
  const auto result =
      RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {}, "open song.mid\nplay\nexit\n", options);
  EXPECT_EQ(result.out, Banner() + ">MCI OPEN ERROR!>MCI ERROR !:Play\n\n>");
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
}  // namespace velmora::test
