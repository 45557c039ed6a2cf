// The running player watched from outside: a real sound server that dies
// under it, the time its commands take and the CPU it uses while idle.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "player.h"
#include "pulse_server.h"
#include "sink_recording.h"
#include "sound_roads.h"
#include "sound_server.h"
#include "start_in_media.h"
#include "timing.h"

namespace velmora::test {
namespace {

// Our PulseAudio output, and our ALSA output through ALSA's PulseAudio
// plugin: either way the output says itself that the server has gone.
class ServerGone : public ::testing::TestWithParam<Road> {
 protected:
  std::map<std::string, std::string> Env(const PulseServer& server) const {
    return RoadEnv(GetParam(), server.ClientEnv());
  }
};

// With the server back, `play` plays to it again; then the player exits.
void PlaysAgainAndExits(const PulseServer& server, InteractivePlayer& player, const std::string& name) {
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - " + name + "\n\n>");
  EXPECT_TRUE(WaitUntil([&] { return server.PlaysFrom(player.pid()); }, std::chrono::seconds(5)));
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

TEST_P(ServerGone, DuringAWaitingPlayEndsTheWaitWithAnError) {
  PulseServer server;
  auto player = StartInMedia({"ten.flac"}, Env(server));
  ASSERT_NE(player.ReadUntil("\n>").find("[Command Line]Open : ten.flac"), std::string::npos);
  player.Send("play /w");
  // Killed once the player's stream plays to the server.
  ASSERT_TRUE(WaitUntil([&] { return server.PlaysFrom(player.pid()); }, std::chrono::seconds(5)));
  const auto killed = Clock::now();
  server.Kill();
  EXPECT_EQ(player.ReadUntil("\n>"), "MCI ERROR !:Play\n\n>");
  EXPECT_LT(SecondsSince(killed), 2.0);
  // The player goes on reading commands, and plays again once the server is back.
  player.Send("help");
  EXPECT_NE(player.ReadUntil("\n>").size(), 0u);
  server.Start();
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ten.flac\n\n>");
  player.Send("open tone.wav");
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), ">Play - tone.wav\n\n>");
  player.Send("exit 4");
  EXPECT_EQ(player.Finish(), 4);
}

// Playback that nobody waits for stops too, so that the next play starts it
// again once the server is back.
TEST_P(ServerGone, DuringPlaybackStopsItAndTheNextPlayGoesOn) {
  PulseServer server;
  auto player = StartInMedia({"ten.flac"}, Env(server));
  player.ReadUntil("\n>");
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ten.flac\n\n>");
  ASSERT_TRUE(WaitUntil([&] { return server.PlaysFrom(player.pid()); }, std::chrono::seconds(5)));
  server.Kill();
  // Give the output time to notice before the server is back.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  server.Start();
  PlaysAgainAndExits(server, player, "ten.flac");
}

// A file opened with no server there, at the start or later, plays once
// one is back, without being opened again.
TEST_P(ServerGone, WhenTheFileOpensItPlaysOnceTheServerIsBack) {
  PulseServer server;
  server.Kill();
  auto player = StartInMedia({"tone.wav"}, Env(server));
  EXPECT_NE(player.ReadUntil("\n>").find("[Command Line]Open : tone.wav"), std::string::npos);
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "MCI ERROR !:Play\n\n>");
  server.Start();
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - tone.wav\n\n>");
  server.Kill();
  player.Send("open ten.flac");
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), ">MCI ERROR !:Play\n\n>");
  server.Start();
  PlaysAgainAndExits(server, player, "ten.flac");
}

INSTANTIATE_TEST_SUITE_P(Roads, ServerGone, ::testing::Values(Road::kPulseAudio, Road::kAlsa),
                         [](const auto& param) { return Name(param.param); });

// Without a choice and with no sound server the player can reach, the sound
// goes to ALSA's default device: here ALSA's PulseAudio plugin, told where a
// server is that the player itself does not know of.
TEST(SoundServer, WithoutOneTheSoundGoesToAlsa) {
  PulseServer server;
  ExactRecording recorder(server, "front-left,front-right");
  const TempDir no_server;
  auto env = AlsaToServerEnv(server.ClientEnv().at("XDG_RUNTIME_DIR") + "/pulse/native");
  env["PULSE_SINK"] = recorder.PlayerEnv().at("PULSE_SINK");
  env["XDG_RUNTIME_DIR"] = no_server.path().string();
  env["VELMORA_OUTPUT"] = "";
  auto player = StartInMedia({"tone.wav"}, env);
  player.ReadUntil("\n>");
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - tone.wav\n\n>");
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
  // A second of tone, less the few samples where it is exactly zero.
  EXPECT_NEAR(static_cast<double>(recorder.Stop().WithoutSilence().frames()), 44100.0, 20.0);
}

TEST(SoundServer, PlaysThroughARealServer) {
  PulseServer server;
  auto player = StartInMedia({"tone.wav"}, server.ClientEnv());
  player.ReadUntil("\n>");
  const auto start = Clock::now();
  player.Send("play /w");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - tone.wav\n\n>");
  EXPECT_GE(SecondsSince(start), 0.9);
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

// A server frozen (SIGSTOP) while a waiting play plays: the wait ends with an
// error, and the play that follows, while the housekeeper may still be
// pausing the output, answers its own within two seconds; once the server
// thaws, play sounds again. On PulseAudio and on PipeWire.
class FrozenServer : public ::testing::TestWithParam<ServerKind> {};

TEST_P(FrozenServer, PlayAfterTheWaitsErrorAnswersWithinTwoSeconds) {
  const auto server = StartSoundServer(GetParam());
  auto player = StartInMedia({"ten.flac"}, server->ClientEnv());
  player.ReadUntil("\n>");
  player.Send("play /w");
  ASSERT_TRUE(WaitUntil([&] { return server->PlaysFrom(player.pid()); }, std::chrono::seconds(5)));
  server->Freeze();
  EXPECT_EQ(player.ReadUntil("\n>"), "MCI ERROR !:Play\n\n>");
  const auto start = Clock::now();
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), "MCI ERROR !:Play\n\n>");
  EXPECT_LT(SecondsSince(start), 2.0);
  server->Thaw();
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ten.flac\n\n>");
  EXPECT_TRUE(WaitUntil([&] { return server->PlaysFrom(player.pid()); }, std::chrono::seconds(5)));
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, FrozenServer, ::testing::Values(ServerKind::kPulseAudio, ServerKind::kPipeWire),
                         [](const auto& test) { return Name(test.param); });

// A server frozen (SIGSTOP) before play starts: the output gives up opening
// within its time limit, PLAY answers as it does where there is no sound
// device at all, and once the server thaws PLAY sounds. Our own output waits
// three quarters of a second for the server, on PulseAudio and on PipeWire;
// ALSA's default device, reached here through ALSA's PulseAudio plugin,
// five seconds.
class FrozenBeforePlay : public ::testing::TestWithParam<Road> {};

TEST_P(FrozenBeforePlay, PlayAnswersAsWithoutADeviceAndSoundsOnceThawed) {
  const auto server = StartSoundServer(ServerOf(GetParam()));
  auto player = StartInMedia({"ten.flac"}, RoadEnv(GetParam(), server->ClientEnv()));
  player.ReadUntil("\n>");
  server->Freeze();
  long threads = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto start = Clock::now();
    player.Send("play");
    EXPECT_EQ(player.ReadUntil("\n>", std::chrono::seconds(30)), "MCI ERROR !:Play\n\n>") << attempt;
    EXPECT_LT(SecondsSince(start), 9.0) << attempt;
    // An opening given up on holds a thread at most, however often play is asked for.
    if (attempt == 0) threads = player.Status("Threads");
  }
  EXPECT_LE(player.Status("Threads"), threads);
  server->Thaw();
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ten.flac\n\n>");
  EXPECT_TRUE(WaitUntil([&] { return server->PlaysFrom(player.pid()); }, std::chrono::seconds(5)));
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, FrozenBeforePlay, ::testing::Values(Road::kPulseAudio, Road::kPipeWire, Road::kAlsa),
                         [](const auto& test) { return Name(test.param); });

// A stopped player, and one whose file was opened anew, plays to the server
// again at once; idle, it gives its stream back to the server, a few seconds
// later.
class IdlePlayer : public ::testing::TestWithParam<ServerKind> {};

TEST_P(IdlePlayer, GivesItsStreamBack) {
  const auto server = StartSoundServer(GetParam());
  auto player = StartInMedia({"ten.flac"}, server->ClientEnv());
  player.ReadUntil("\n>");
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ten.flac\n\n>");
  ASSERT_TRUE(WaitUntil([&] { return server->PlaysFrom(player.pid()); }, std::chrono::seconds(5)));
  player.Send("open ten.flac");
  EXPECT_EQ(player.ReadUntil(">"), ">");
  player.Send("play");
  EXPECT_EQ(player.ReadUntil("\n>"), "Play - ten.flac\n\n>");
  player.Send("stop");
  EXPECT_EQ(player.ReadUntil("\n>"), "Stop\n\n>");
  const auto stopped = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return !server->PlaysFrom(player.pid()); }, std::chrono::seconds(12)));
  EXPECT_GE(SecondsSince(stopped), 2.0);
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, IdlePlayer, ::testing::Values(ServerKind::kPulseAudio, ServerKind::kPipeWire),
                         [](const auto& test) { return Name(test.param); });

TEST(Responsiveness, CommandsAnswerAtOnceAndIdleCostsNoCpu) {
  auto player = StartInMedia({"ten.flac"}, {{"VELMORA_OUTPUT", "silent"}});
  player.ReadUntil("\n>");
  const long threads_before_playing = player.Status("Threads");
  for (const auto& [command, answer] :
       std::vector<std::pair<std::string, std::string>>{{"play", "Play - ten.flac\n\n>"},
                                                        {"pause", "Pause\n\n>"},
                                                        {"play", "Play - ten.flac\n\n>"},
                                                        {"stop", "Stop\n\n>"},
                                                        {"play", "Play - ten.flac\n\n>"},
                                                        {"pause", "Pause\n\n>"}}) {
    const auto start = Clock::now();
    player.Send(command);
    EXPECT_EQ(player.ReadUntil("\n>"), answer);
    // At once; half a second is for a busy machine.
    EXPECT_LT(SecondsSince(start), 0.5) << command;
  }
  // Paused: nothing runs, once the pause has done its work. A pause has the
  // decoder's thread read the sound again from the first frame not heard,
  // for the resume, after the answer; on a busy machine under the
  // sanitizers, a second measured straight after the answer once counted
  // two ticks. The output closes three seconds after the pause, after the
  // second measured here.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long before = player.CpuTicks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(player.CpuTicks() - before, 1);
  // A few seconds later the output is closed and its thread gone.
  EXPECT_TRUE(WaitUntil([&] { return player.Status("Threads") == threads_before_playing; }, std::chrono::seconds(8)))
      << player.Status("Threads") << " threads, " << threads_before_playing << " before playing";
  player.Send("exit");
  EXPECT_EQ(player.Finish(), 0);
}

}  // namespace
}  // namespace velmora::test
