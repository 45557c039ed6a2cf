// The 32-bit program that we ship, under the 32-bit Wine (through qemu-i386
// where the kernel cannot start 32-bit programs; see tests/wine/wine32).
// The 64-bit build goes through every session; this one through enough of
// them to see each command, each error text and each form of exit status,
// byte for byte with its CR LF line ends, and a WAV that plays through a
// sound server's null sink.
//
// Wine itself may crash under qemu. A run whose Wine process was ended by a
// signal that nobody sent, or whose Wine lost its server, runs once more and
// says so. What the player printed and the status it returned decide nothing
// there: a wrong byte or status is never run again.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "media_fixtures.h"
#include "pulse_server.h"
#include "sessions.h"
#include "sink_recording.h"
#include "timing.h"
#include "wine_runs.h"

namespace velmora::test {
namespace {

// Each command and its help, each error text, and exit statuses of every
// form: above a byte, negative, clamped both ways, none, and one whose low
// byte alone would read as success.
const char* const kChosenSessions[] = {
    "upper case exit with status",
    "quit in mixed case",
    "last line without newline",
    "negative status",
    "no digits",
    "too large clamps",
    "too small clamps",
    "status above a byte",
    "exit help keeps running",
    "crlf line ends",
    "help ignores its arguments",
    "end of input after commands",
    "open without argument",
    "open help",
    "open passes over unknown switches and missing files",
    "playback with nothing open",
    "playback help",
};

TEST(Wine32, SessionsPrintExactBytesAndEndWithTheirStatus) {
  std::map<std::string, Session> sessions;
  for (const auto& session : Sessions()) sessions.emplace(session.name, session);
  for (const char* name : kChosenSessions) {
    SCOPED_TRACE(name);
    const auto found = sessions.find(name);
    ASSERT_NE(found, sessions.end()) << "no session of that name";
    const Session& session = found->second;
    const auto result = RunOnWine(name, {}, session.input);
    EXPECT_EQ(result.out, Crlf(Banner() + session.output));
    EXPECT_EQ(result.exit_status, SeenStatus(session.exit_code));
  }
}

TEST(Wine32, AWavPlaysThroughTheSoundServerAndNonMediaFails) {
  PulseServer server;
  SinkRecording recording(server);
  ProcessOptions options;
  options.env = server.ClientEnv();
  options.working_dir = MediaFixtures::Get().folder().string();
  const auto start = Clock::now();
  // PLAY /W waits for the two seconds of the file; the rest answers at once,
  // and SPLAY goes on from the pause.
  const auto result =
      RunOnWine("long.wav", {"long.wav"}, "play /w\nplay\npause\nsplay\nstop\nopen notes.txt\nplay\nexit 3\n", options);
  const double seconds = SecondsSince(start);
  EXPECT_EQ(result.out, Crlf(Banner() + "[Command Line]Open : long.wav\n>Play - long.wav\n\n>Play - long.wav\n\n>"
                                        "Pause\n\n>>Stop\n\n>MCI OPEN ERROR!>MCI ERROR !:Play\n\n>"));
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_GE(seconds, 2.0);
  // Wine's MCI ends a waiting play once its last samples are with the sound
  // server, which holds up to about a second of them, and the next PLAY cuts
  // that off; the commands that follow sound for as long as Wine takes to
  // answer them. So the sink hears at least the first part of the tone.
  EXPECT_GE(SoundingSeconds(recording.Stop()), 0.5);
}

}  // namespace
}  // namespace velmora::test
