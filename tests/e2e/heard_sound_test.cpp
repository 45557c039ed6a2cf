// What the player sends to a real sound server, recorded from the sink's
// monitor and laid beside the file: every channel on its own speaker, every
// sample once, files of any length whole. Each test runs on the PulseAudio
// road, on the ALSA road (through ALSA's PulseAudio plugin) and on PipeWire's
// PulseAudio service.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "heard_tone.h"
#include "interactive_player.h"
#include "measured_media.h"
#include "player.h"
#include "sink_recording.h"
#include "sound_roads.h"
#include "sound_server.h"
#include "timing.h"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

constexpr char kStereo[] = "front-left,front-right";
constexpr char kFiveOne[] = "front-left,front-right,front-center,lfe,rear-left,rear-right";
constexpr char kSevenOne[] = "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right";

// A sine at half scale.
const double kToneRms = 0.5 / std::sqrt(2.0);

// The player plays to the recorder's sink, from the measured media's folder.
ProcessOptions PlayerOptions(const ExactRecording& recorder, Road road) {
  ProcessOptions options;
  options.working_dir = MeasuredMedia::Get().folder().string();
  options.env = RoadEnv(road, recorder.PlayerEnv());
  return options;
}

// Plays a file to its end and returns what the sink heard. Into `late`, if
// asked for: how far the sink fell behind, in frames' time, at the most (the
// longest it ran late, or all it did not render from the first sound to the
// last, whichever is more).
RecordedSound PlayToTheEnd(const std::string& file, const std::string& channel_map, Road road,
                           std::size_t* late = nullptr) {
  const auto server = StartSoundServer(ServerOf(road));
  ExactRecording recorder(*server, channel_map, late != nullptr);
  const auto result =
      RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {file}, "play /w\nexit\n", PlayerOptions(recorder, road));
  EXPECT_EQ(result.out, Banner() + "[Command Line]Open : " + file + "\n>Play - " + file + "\n\n>");
  auto sound = recorder.Stop();
  if (late != nullptr) {
    const auto [first, end] = sound.Sounding();
    const std::size_t unrendered = end > first ? recorder.Unrendered(first, end - 1) : 0;
    const std::size_t most_late = recorder.LateAtMost();
    std::printf("the sink ran late by %zu frames at the most, and did not render %zu\n", most_late, unrendered);
    *late = std::max(most_late, unrendered);
  }
  return sound;
}

// The left channel as runs of one level to a tenth, "0.0x4096 0.2x1 0.0x3071 ...":
// where a file's frames lie in the recording, and what came between them.
std::string LevelRuns(const RecordedSound& recording) {
  std::string runs;
  long level = -1;
  std::size_t count = 0;
  for (std::size_t i = 0; i <= recording.frames(); ++i) {
    const long now = i < recording.frames() ? std::lround(recording.at(i, 0) * 10) : -2;
    if (now == level) {
      ++count;
      continue;
    }
    if (count > 0) {
      char run[48];
      std::snprintf(run, sizeof run, "%.1fx%zu ", static_cast<double>(level) / 10, count);
      runs += run;
    }
    level = now;
    count = 1;
  }
  return runs;
}

// On PipeWire's road, a stereo frame that reaches the sink on one channel
// alone, the other silent: the graph, stalled on a busy machine, had not
// finished the cycle that held it. It is a frame skipped, not one heard.
// (Busy runs heard the one-frame file on the left alone, at the first frame
// of a cycle, and once a whole cycle of the ramp, from a cycle's first frame,
// whose left channel was off the ramp; the player writes both channels of a
// frame at once, and no other road has heard such a frame.)
bool Unfinished(const RecordedSound& recording, std::size_t i, Road road) {
  return road == Road::kPipeWire && recording.OneSided(i);
}

// The ramp's frames as the recording holds them on a road, silences (and
// unfinished frames) left out; where each lay in the recording, into `at`
// if asked for.
std::vector<long> RampFrames(const RecordedSound& recording, int seconds, Road road,
                             std::vector<std::size_t>* at = nullptr) {
  std::vector<long> frames;
  for (std::size_t i = 0; i < recording.frames(); ++i) {
    if (recording.Silent(i) || Unfinished(recording, i, road)) continue;
    frames.push_back(MeasuredMedia::RampFrame(recording.at(i, 0), seconds));
    if (at != nullptr) at->push_back(i);
  }
  return frames;
}

// Where the heard ramp does not go on by exactly one frame: (index, frame before, frame).
std::vector<std::tuple<std::size_t, long, long>> Jumps(const std::vector<long>& frames) {
  std::vector<std::tuple<std::size_t, long, long>> jumps;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const long before = i == 0 ? -1 : frames[i - 1];
    if (frames[i] != before + 1) jumps.emplace_back(i, before, frames[i]);
  }
  return jumps;
}

// What a pause may hear twice on a road: nothing, where the output learns
// from the server exactly what its sink took. ALSA's PulseAudio plugin tells
// only the delay of the whole way to the speakers, the server's sink
// included; a sink that has rendered ahead (up to its latency, 20 ms here,
// what the recorder asks for, and the few frames of the block it was
// rendering) and cannot take that back, as the recorded null sink cannot,
// plays it though the pause dropped it, and playback goes on from the first
// frame the delay said was not heard. On a busy machine the sink's timer
// comes late and it renders further ahead to catch up (1284 frames seen
// once, with both cores busy): twice its latency, then.
std::size_t HeardTwiceAtAPause(Road road) { return road == Road::kAlsa ? 2 * 1103 : 0; }

// What a pause may hear twice, or skip, on a road beyond that, where the
// sink ran late by `late` frames' time in the time before the pause that
// the road remembers (kAlsaRoadMemory). ALSA's PulseAudio plugin does not
// learn of a late sink at once: it goes on from what the server last told
// it, as if the sink had played on in time. At a pause the sink has then
// rendered further ahead than its latency, by as much as it was late, and
// that is heard twice; or it has rendered less than the plugin says, and
// play goes on past frames that were never heard. Neither comes of the
// player, and neither happens while the sink keeps time (a server stopped
// for 100 ms at each pause gave some 2600 repeated frames at each, stopped
// for 200 ms up to 193 skipped); the outputs that ask the server what it
// played are exact however late it runs. A late sink tells for a while
// after: a run under the sanitizers, with both cores busy and more, heard
// 2707 frames twice at a pause where the sink had kept time in the quarter
// second around it, but had run 4275 frames late not long before.
std::size_t LateSinkAtAPause(Road road, std::size_t late) { return road == Road::kAlsa ? late : 0; }

// A file heard to within `tolerance` seconds of its length, or, on a road
// that skips on a busy machine, short by no more than that as well, where
// the sink fell `late` frames' time behind at the most (PlayToTheEnd).
void ExpectHeardFor(const RecordedSound& sound, double seconds, double tolerance, Road road, std::size_t late) {
  const double frames = static_cast<double>(sound.frames());
  const double skip = static_cast<double>(SkippedOnABusyMachine(road, late));
  std::printf("%.0f frames heard, %.0f in %.3f s\n", frames, seconds * MeasuredMedia::kRate, seconds);
  EXPECT_GE(frames, (seconds - tolerance) * MeasuredMedia::kRate - skip)
      << "frames heard of " << seconds << " s, the sink behind by " << late << " frames at most";
  EXPECT_LE(frames, (seconds + tolerance) * MeasuredMedia::kRate) << "frames heard of " << seconds << " s";
}

// A 4-second ramp played with pauses, recorded timed: every frame heard,
// and none heard twice or skipped beyond what a pause may repeat or the road
// skip. The end counts as the frame after the ramp's last, heard just after
// the last frame heard, so that what a road skips at the end is held to the
// same bound as what it skips anywhere else (a busy run on PipeWire's road
// heard all but the last 272 frames, the part of the last graph cycle that
// held sound: those before came to 172 whole cycles).
void ExpectTheRampHeardOnce(const RecordedSound& recording, const ExactRecording& recorder, Road road) {
  std::vector<std::size_t> at;
  auto frames = RampFrames(recording, 4, road, &at);
  frames.push_back(4L * MeasuredMedia::kRate);
  at.push_back(at.empty() ? 0 : at.back() + 1);
  const auto jumps = Jumps(frames);
  frames.pop_back();
  long repeated = 0;
  long skipped = 0;
  long most_repeated = 0;
  std::size_t most_late = 0;
  for (const auto& [index, before, frame] : jumps) {
    // Back to a frame heard shortly before, or on past a cycle the server
    // missed, never further.
    const std::size_t sink_late = recorder.LateAround(at[index]);
    const std::size_t sink_late_before = recorder.LateAround(at[index], kAlsaRoadMemory);
    most_late = std::max(most_late, sink_late_before);
    const auto late = static_cast<long>(LateSinkAtAPause(road, sink_late_before));
    const auto twice = static_cast<long>(HeardTwiceAtAPause(road)) + late;
    const auto skip = static_cast<long>(SkippedOnABusyMachine(road, sink_late)) + late;
    EXPECT_LE(frame, before + 1 + skip) << "a jump from " << before << " to " << frame << " at " << index
                                        << ", the sink late by " << sink_late << " frames (" << sink_late_before
                                        << " in the 1.5 s before)";
    EXPECT_GE(frame + twice, before + 1) << "a jump from " << before << " to " << frame << " at " << index
                                         << ", the sink late by " << sink_late << " frames (" << sink_late_before
                                         << " in the 1.5 s before)";
    repeated += std::max(0L, before + 1 - frame);
    skipped += std::max(0L, frame - before - 1);
    most_repeated = std::max(most_repeated, before + 1 - frame);
  }
  EXPECT_EQ(static_cast<long>(frames.size()), 4L * MeasuredMedia::kRate + repeated - skipped);
  if (HeardTwiceAtAPause(road) == 0 && SkippedOnABusyMachine(road) == 0) {
    EXPECT_TRUE(jumps.empty()) << jumps.size() << " jumps, the first at " << std::get<0>(jumps.front()) << ": "
                               << std::get<1>(jumps.front()) << " to " << std::get<2>(jumps.front());
  }
  std::printf(
      "%s: %zu jumps, %ld frames heard twice (at most %ld at one), %ld skipped; the sink late by %zu "
      "frames at most at one\n",
      Name(road).c_str(), jumps.size(), repeated, most_repeated, skipped, most_late);
}

class Speakers : public ::testing::TestWithParam<std::tuple<Road, std::string>> {};

// Thirds of the file hold a tone in front right, front centre and LFE.
TEST_P(Speakers, EachChannelOfFiveOneReachesItsOwnSpeaker) {
  const auto& [road, file] = GetParam();
  std::size_t late = 0;
  const auto sound = PlayToTheEnd(file, kFiveOne, road, &late).WithoutSilence();
  ExpectHeardFor(sound, 1.2, 0.02, road, late);
  ASSERT_GT(sound.frames(), 0u);
  const std::size_t part = sound.frames() / 3;
  const int speaker_of_part[] = {1, 2, 3};
  for (int p = 0; p < 3; ++p) {
    const std::size_t from = static_cast<std::size_t>(p) * part + part / 4;
    for (int channel = 0; channel < 6; ++channel) {
      const double rms = sound.Rms(channel, from, from + part / 2);
      if (channel == speaker_of_part[p]) {
        EXPECT_NEAR(rms, kToneRms, 0.1) << "part " << p << ", channel " << channel;
      } else {
        EXPECT_LT(rms, 0.01) << "part " << p << ", channel " << channel;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Speakers,
    ::testing::Values(std::tuple(Road::kPulseAudio, "surround.wav"), std::tuple(Road::kPulseAudio, "surround.flac"),
                      std::tuple(Road::kPulseAudio, "surround.ogg"), std::tuple(Road::kPulseAudio, "surround.m4a"),
                      std::tuple(Road::kPipeWire, "surround.wav"), std::tuple(Road::kAlsa, "surround.wav"),
                      std::tuple(Road::kAlsa, "surround.ogg")),
    [](const auto& test) {
      std::string name = Name(std::get<0>(test.param)) + "_" + std::get<1>(test.param);
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

class HeardSound : public ::testing::TestWithParam<Road> {};

TEST_P(HeardSound, MonoPlaysOnBothSpeakers) {
  std::size_t late = 0;
  const auto sound = PlayToTheEnd("mono.wav", kStereo, GetParam(), &late).WithoutSilence();
  ExpectHeardFor(sound, 0.5, 0.01, GetParam(), late);
  ASSERT_GT(sound.frames(), 0u);
  EXPECT_NEAR(sound.Rms(0, 0, sound.frames()), kToneRms, 0.01);
  EXPECT_NEAR(sound.Rms(1, 0, sound.frames()), kToneRms, 0.01);
}

TEST_P(HeardSound, SevenOnePlays) {
  std::size_t late = 0;
  const auto sound = PlayToTheEnd("seven-one.flac", kSevenOne, GetParam(), &late).WithoutSilence();
  ExpectHeardFor(sound, 0.5, 0.01, GetParam(), late);
  ASSERT_GT(sound.frames(), 0u);
  // The tone is on the right side.
  for (int channel = 0; channel < 8; ++channel) {
    EXPECT_NEAR(sound.Rms(channel, 0, sound.frames()), channel == 7 ? kToneRms : 0.0, 0.01) << channel;
  }
}

// The ramp of 4 s playing on a road, recorded at the sink.
struct PlayingRamp {
  explicit PlayingRamp(Road road)
      : server(StartSoundServer(ServerOf(road))),
        recorder(*server, kStereo, true),
        player(
            StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {"ramp-4.wav"}, PlayerOptions(recorder, road))) {
    player.ReadUntil("\n>");
    play_sent = Clock::now();
    player.Send("play");
    EXPECT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>");
  }
  std::unique_ptr<SoundServer> server;
  ExactRecording recorder;
  InteractivePlayer player;
  Clock::time_point play_sent;
};

// A ramp played with a dozen pauses of its own lengths: heard again without
// the silences, it is the file, every frame once and in order.
TEST_P(HeardSound, PausesNeitherLoseNorRepeatASample) {
  PlayingRamp ramp(GetParam());
  auto& player = ramp.player;
  for (const int played : {130, 370, 90, 250, 410, 160, 300, 60, 220, 340, 110, 280}) {
    std::this_thread::sleep_for(milliseconds(played));
    player.Send("pause");
    ASSERT_EQ(player.ReadUntil("\n>"), "Pause\n\n>");
    std::this_thread::sleep_for(milliseconds(played % 3 == 0 ? 40 : 150));
    player.Send("play");
    ASSERT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>");
  }
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>");
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
  const auto recording = ramp.recorder.Stop();

  ExpectTheRampHeardOnce(recording, ramp.recorder, GetParam());
  // The pauses were heard as pauses.
  EXPECT_FALSE(recording.Gaps(1).empty());
}

// A file opened while another plays (here the same ramp, so that every
// frame tells where it came from) is heard from its first frame: nothing the
// server held of the first play sounds after it, whether the output kept its
// stream for the new file or opened another. Then the ramp of 8 s, of the
// same format, and once more the ramp of 4 s.
TEST_P(HeardSound, AFileOpenedWhilePlayingIsHeardFromItsFirstFrame) {
  PlayingRamp ramp(GetParam());
  auto& player = ramp.player;
  std::this_thread::sleep_for(milliseconds(400));
  player.Send("open ramp-8.wav");
  ASSERT_EQ(player.ReadUntil(">"), ">");
  const auto first_opened = Clock::now();
  player.Send("play");
  ASSERT_EQ(player.ReadUntil("\n>"), "Play - ramp-8.wav\n\n>");
  std::this_thread::sleep_for(milliseconds(400));
  player.Send("open ramp-4.wav");
  ASSERT_EQ(player.ReadUntil(">"), ">");
  const auto second_opened = Clock::now();
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>");
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
  const auto recording = ramp.recorder.Stop();

  // What was heard, in runs that go on by one frame (or past the cycles the
  // server missed): a run that breaks off is the next file's.
  const int seconds[] = {4, 8, 4};
  std::vector<std::pair<long, long>> runs;  // the first frame of each, and the last
  std::size_t last_at = 0;                  // where the last frame heard lay in the recording
  for (std::size_t i = 0; i < recording.frames(); ++i) {
    if (recording.Silent(i) || Unfinished(recording, i, GetParam())) continue;
    const float left = recording.at(i, 0);
    if (!runs.empty()) {
      const long frame = MeasuredMedia::RampFrame(left, seconds[runs.size() - 1]);
      // (How late the sink ran is looked up only for a jump past two cycles.)
      const auto skip = [&](std::size_t late) { return static_cast<long>(SkippedOnABusyMachine(GetParam(), late)); };
      const long last = runs.back().second;
      if (frame > last && (frame <= last + 1 + skip(0) || frame <= last + 1 + skip(ramp.recorder.LateAround(i)))) {
        runs.back().second = frame;
        last_at = i;
        continue;
      }
    }
    if (runs.size() == std::size(seconds)) {
      ADD_FAILURE() << "sound after the last file's, at frame " << i << " of the recording (frame "
                    << MeasuredMedia::RampFrame(left, seconds[runs.size() - 1]) << " after " << runs.back().second
                    << ", the sink late by " << ramp.recorder.LateAround(i) << " frames)";
      break;
    }
    const long frame = MeasuredMedia::RampFrame(left, seconds[runs.size()]);
    runs.emplace_back(frame, frame);
    last_at = i;
  }
  ASSERT_EQ(runs.size(), std::size(seconds));
  // The first two broke off at the next OPEN: no more of either was heard
  // than had time to play from its PLAY to that OPEN's answer (0.4 s, and
  // what a busy machine adds), and the sink renders ahead of its time (two
  // of PipeWire's cycles at most); nothing of what the server still held.
  const auto frames = [](Clock::duration time) {
    return static_cast<long>((std::chrono::duration<double>(time).count() + 0.05) * MeasuredMedia::kRate);
  };
  for (const auto& [first, last] : runs) EXPECT_EQ(first, 0);
  EXPECT_GT(runs[0].second, 0);
  EXPECT_LE(runs[0].second, frames(first_opened - ramp.play_sent));
  EXPECT_GT(runs[1].second, 0);
  EXPECT_LE(runs[1].second, frames(second_opened - first_opened));
  // The last was heard to its end, or short of it by no more than the road
  // may skip anywhere else where the sink ran as late, as
  // ExpectTheRampHeardOnce holds the end: at the end, as at a pause, ALSA's
  // plugin goes by what the server last told it (a busy run under the
  // sanitizers on the ALSA road heard all but the last 1748 frames).
  const std::size_t late = ramp.recorder.LateAround(last_at);
  const std::size_t late_before = ramp.recorder.LateAround(last_at, kAlsaRoadMemory);
  const auto short_by =
      static_cast<long>(SkippedOnABusyMachine(GetParam(), late) + LateSinkAtAPause(GetParam(), late_before));
  EXPECT_GE(runs[2].second + short_by, 4 * MeasuredMedia::kRate - 1)
      << "the sink late by " << late << " frames at the end (" << late_before << " in the 1.5 s before)";
}

// A server frozen (SIGSTOP) while a waiting play plays, and kept frozen past
// the time after which an idle output is closed: once it thaws, play goes on
// from the first frame not heard. What the server held when it froze may be
// heard again; nothing may be skipped.
class HeardSoundAfterAFrozenServer : public ::testing::TestWithParam<Road> {};

TEST_P(HeardSoundAfterAFrozenServer, PlayGoesOnFromTheFirstFrameNotHeard) {
  const auto server = StartSoundServer(ServerOf(GetParam()));
  ExactRecording recorder(*server, kStereo);
  auto player =
      StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {"ramp-8.wav"}, PlayerOptions(recorder, GetParam()));
  player.ReadUntil("\n>");
  player.Send("play /w");
  ASSERT_TRUE(WaitUntil([&] { return server->PlaysFrom(player.pid()); }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(milliseconds(1000));
  server->Freeze();
  EXPECT_EQ(player.ReadUntil("\n>"), "MCI ERROR !:Play\n\n>");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  server->Thaw();
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ramp-8.wav\n\n>");
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);

  const auto recording = recorder.Stop();
  std::vector<long> frames;
  for (std::size_t i = 0; i < recording.frames(); ++i) {
    if (!recording.Silent(i)) frames.push_back(MeasuredMedia::RampFrame(recording.at(i, 0), 8));
  }
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), 0);
  EXPECT_EQ(frames.back(), 8 * MeasuredMedia::kRate - 1);
  // Forward the ramp goes on by one frame; back, it repeats what the server
  // lost.
  std::size_t repeats = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_LE(frames[i], frames[i - 1] + 1) << "skipped at " << i << ": " << frames[i - 1] << " to " << frames[i];
    if (frames[i] <= frames[i - 1]) ++repeats;
  }
  EXPECT_LE(repeats, 1u) << "the ramp went back more than once";
}

// On PulseAudio only: PipeWire's service, stopped and started again here
// (headless, without real-time scheduling), loses a few graph cycles of its
// own around the freeze and the thaw, from one to several a run, which no
// count of ours can tell apart from a skip of the same size.
INSTANTIATE_TEST_SUITE_P(Servers, HeardSoundAfterAFrozenServer, ::testing::Values(Road::kPulseAudio),
                         [](const auto& test) { return Name(test.param); });

// Lossy files whose timestamps do not start at 0 (MP2 in MPEG-TS starts at
// 1.4 s) or that hold the codec's priming (AAC in MP4): a 441 Hz tone of 4 s
// played with pauses. Every pause seeks the decoder to the first frame not
// heard; what is heard is 4 s of the tone, its phase unbroken.
class HeardTone : public ::testing::TestWithParam<std::string> {};

TEST_P(HeardTone, PausesHearTheWholeToneOnce) {
  const std::string file = GetParam();
  const auto server = StartSoundServer(ServerOf(Road::kPulseAudio));
  ExactRecording recorder(*server, kStereo);
  auto player =
      StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {file}, PlayerOptions(recorder, Road::kPulseAudio));
  player.ReadUntil("\n>");
  player.Send("play");
  ASSERT_EQ(player.ReadUntil("\n>"), "Play - " + file + "\n\n>");
  for (const int played : {1000, 450, 830}) {
    std::this_thread::sleep_for(milliseconds(played));
    player.Send("pause");
    ASSERT_EQ(player.ReadUntil("\n>"), "Pause\n\n>");
    std::this_thread::sleep_for(milliseconds(200));
    player.Send("play");
    ASSERT_EQ(player.ReadUntil("\n>"), "Play - " + file + "\n\n>");
  }
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - " + file + "\n\n>");
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
  const auto recording = recorder.Stop();
  EXPECT_FALSE(recording.Gaps(441).empty()) << "the pauses were not heard";
  ExpectTheToneHeardOnce(recording);
}

INSTANTIATE_TEST_SUITE_P(Files, HeardTone, ::testing::Values("tone441.ts", "tone441.m4a", "tone441.ogg"),
                         [](const auto& test) {
                           std::string name = test.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Each file holds one level of its own: heard whole, the recording holds as
// many samples at that level as the file has frames.
TEST_P(HeardSound, ShortFilesAreHeardWhole) {
  const auto server = StartSoundServer(ServerOf(GetParam()));
  ExactRecording recorder(*server, kStereo);
  auto player = StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {}, PlayerOptions(recorder, GetParam()));
  player.ReadUntil("\n>");
  for (const auto& [frames, level] : MeasuredMedia::ShortFiles()) {
    const std::string file = "dc-" + std::to_string(frames) + ".wav";
    player.Send("open " + file);
    player.Send("play /w");
    EXPECT_EQ(player.ReadUntil("\n>"), ">Play - " + file + "\n\n>");
  }
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
  const auto recording = recorder.Stop();

  // sox keeps samples as 32-bit integers, so a level may be off by a bit.
  std::map<float, std::size_t> heard;
  std::map<float, std::size_t> played;
  for (const auto& [frames, level] : MeasuredMedia::ShortFiles()) played[level] = frames;
  // PipeWire's graph, stalled on a busy machine, skips what its cycles held
  // then (paplay's files lose the same when it is stopped for a moment): a
  // file may come short by that, no more; on the other roads none does.
  const std::size_t skip = SkippedOnABusyMachine(GetParam());
  const auto at_level = [](float sample, float level) { return std::fabs(sample - level) < 1e-6f; };
  std::size_t others = 0;
  std::size_t one_sided = 0;
  std::string first_other;
  for (std::size_t i = 0; i < recording.frames(); ++i) {
    if (recording.Silent(i)) continue;
    const float left = recording.at(i, 0);
    const float right = recording.at(i, 1);
    const auto level = std::find_if(played.begin(), played.end(),
                                    [&](const auto& file) { return at_level(left, file.first) && right == left; });
    if (level != played.end()) {
      ++heard[level->first];
    } else if (Unfinished(recording, i, GetParam())) {
      ++one_sided;
    } else if (others++ == 0) {
      first_other = std::to_string(recording.at(i, 0)) + ", " + std::to_string(recording.at(i, 1)) + " at frame " +
                    std::to_string(i);
    }
  }
  EXPECT_EQ(others, 0u) << "nothing but the files is heard; the first other frame: " << first_other;
  // Through ALSA's PulseAudio plugin a file of a single frame is now and then
  // not heard: the plugin says the frame has played before its stream at the
  // server has taken it, and the next file's open drops it.
  if (GetParam() == Road::kAlsa && heard.count(0.2f) == 0) played.erase(0.2f);
  if (one_sided > 0) std::printf("%zu frames heard on one channel alone\n", one_sided);
  if (skip == 0) {
    EXPECT_EQ(heard, played) << "heard as " << LevelRuns(recording);
    return;
  }
  for (const auto& [level, frames] : played) {
    const std::size_t got = heard.count(level) == 0 ? 0 : heard[level];
    EXPECT_LE(got, frames) << level << " heard as " << LevelRuns(recording);
    EXPECT_LE(frames - std::min(got, frames), skip) << level << " heard as " << LevelRuns(recording);
  }
}

// libsndfile would stop at its estimate from the first frames, 0.8 s.
TEST_P(HeardSound, VbrMp3WithoutHeaderPlaysToItsEnd) {
  const auto start = Clock::now();
  std::size_t late = 0;
  const auto sound = PlayToTheEnd("headerless-vbr.mp3", kStereo, GetParam(), &late).WithoutSilence();
  EXPECT_GE(SecondsSince(start), 5.0);
  // The encoder's delay and padding are part of a file without a header:
  // 4.99 s to 5.1 s are heard.
  ExpectHeardFor(sound, 5.045, 0.055, GetParam(), late);
}

// Pauses once the rest of a short file is with the server (PipeWire takes
// more than its four seconds at once, PulseAudio after the first second): each
// play goes on where the pause stopped, every pause answers as one, and the
// waiting play returns once the last frame has been heard, not before.
TEST_P(HeardSound, PausesNearTheEndOfAShortFileGoOnWhereTheyStopped) {
  const auto server = StartSoundServer(ServerOf(GetParam()));
  ExactRecording recorder(*server, kStereo, true);
  auto player =
      StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {"ramp-4.wav"}, PlayerOptions(recorder, GetParam()));
  player.ReadUntil("\n>");
  player.Send("play");
  ASSERT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>");
  for (int cycle = 0; cycle < 8; ++cycle) {
    std::this_thread::sleep_for(milliseconds(300));
    player.Send("pause");
    ASSERT_EQ(player.ReadUntil("\n>"), "Pause\n\n>") << "cycle " << cycle;
    std::this_thread::sleep_for(milliseconds(400));
    player.Send("play");
    ASSERT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>") << "cycle " << cycle;
  }
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>");
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);

  ExpectTheRampHeardOnce(recorder.Stop(), recorder, GetParam());
}

// The same with nothing recording the sink, as a desktop plays: each pause
// answers as one, and the waiting play does not return before the rest of
// the file has played (PipeWire's service used to answer a drain asked for
// before a pause as soon as the stream resumed).
class PausesNearTheEnd : public ::testing::TestWithParam<Road> {};

TEST_P(PausesNearTheEnd, EveryPauseAnswersAndTheWaitLastsTheRest) {
  const auto server = StartSoundServer(ServerOf(GetParam()));
  ProcessOptions options;
  options.working_dir = MeasuredMedia::Get().folder().string();
  options.env = server->ClientEnv();
  auto player = StartPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {"ramp-4.wav"}, options);
  player.ReadUntil("\n>");
  // How long it played: at least from each PLAY's answer to its PAUSE, at
  // most from the PLAY to the PAUSE's answer (a busy machine may hold either
  // command up).
  double played_least = 0;
  double played_most = 0;
  for (int cycle = 0; cycle < 8; ++cycle) {
    const auto sent = Clock::now();
    player.Send("play");
    ASSERT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>") << "cycle " << cycle;
    const auto playing = Clock::now();
    std::this_thread::sleep_for(milliseconds(300));
    played_least += SecondsSince(playing);
    player.Send("pause");
    ASSERT_EQ(player.ReadUntil("\n>"), "Pause\n\n>") << "cycle " << cycle;
    played_most += SecondsSince(sent);
    std::this_thread::sleep_for(milliseconds(400));
  }
  const auto waiting = Clock::now();
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ramp-4.wav\n\n>");
  const double waited = SecondsSince(waiting);
  EXPECT_GT(waited, 4.0 - played_most - 0.15);
  EXPECT_LT(waited, 4.0 - played_least + 1.0);
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, PausesNearTheEnd, ::testing::Values(Road::kPulseAudio, Road::kPipeWire),
                         [](const auto& test) { return Name(test.param); });

INSTANTIATE_TEST_SUITE_P(Roads, HeardSound, ::testing::Values(Road::kPulseAudio, Road::kAlsa, Road::kPipeWire),
                         [](const auto& test) { return Name(test.param); });

// Two loops keep both cores busy while eight seconds play: not a frame goes
// missing, and none comes late enough to leave a gap.
class HeardSoundUnderLoad : public ::testing::TestWithParam<Road> {};

TEST_P(HeardSoundUnderLoad, NoGapAndNoSampleLost) {
  std::atomic<bool> busy = true;
  std::vector<std::thread> loops;
  for (int i = 0; i < 2; ++i) {
    loops.emplace_back([&busy] {
      volatile unsigned long spins = 0;
      while (busy.load(std::memory_order_relaxed)) spins = spins + 1;
    });
  }
  const auto recording = PlayToTheEnd("ramp-8.wav", kStereo, GetParam());
  busy = false;
  for (auto& loop : loops) loop.join();
  const auto frames = RampFrames(recording, 8, GetParam());
  EXPECT_EQ(frames.size(), 8u * MeasuredMedia::kRate);
  EXPECT_TRUE(Jumps(frames).empty());
  const auto gaps = recording.Gaps(1);
  EXPECT_TRUE(gaps.empty()) << gaps.size() << " gaps, the first of " << gaps.front().second << " frames at frame "
                            << gaps.front().first << " of " << recording.frames();
}

// Not on PipeWire here: run headless without real-time scheduling, its own
// graph misses cycles (1024 frames each) when both cores are busy, whatever
// its clients hold ahead (five in a run of the whole suite, though none in
// runs of this test alone); the player's three seconds at the server do not
// reach the sink.
INSTANTIATE_TEST_SUITE_P(Roads, HeardSoundUnderLoad, ::testing::Values(Road::kPulseAudio, Road::kAlsa),
                         [](const auto& test) { return Name(test.param); });

}  // namespace
}  // namespace velmora::test
