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
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "media_fixtures.h"
#include "player.h"
#include "pulse_server.h"
#include "sessions.h"
#include "sink_recording.h"
#include "timing.h"

namespace velmora::test {
namespace {

// Lines as the Windows program ends them.
std::string Crlf(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Why a run says that Wine itself failed, or nothing when it did not. Only
// the way the process ended and what Wine (or qemu) wrote to standard error
// count; a Windows program that faults ends with a status, not a signal.
std::string WineCrash(const ProcessResult& result) {
  if (result.timed_out) return "";
  switch (result.signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGABRT:
    case SIGFPE:
    case SIGTRAP:
      return std::string("Wine ended by signal ") + strsignal(result.signal);
    default:
      break;
  }
  for (const char* lost : {"wine client error:", "qemu: uncaught target signal"}) {
    if (result.err.find(lost) != std::string::npos) return "Wine reported: " + result.err.substr(0, 300);
  }
  return "";
}

// Tells the run's log (VELMORA_WINE_RETRY_LOG, which scripts/test shows) and
// the test's output that a run was repeated, and why.
void ReportRetry(const std::string& what, const std::string& why) {
  const std::string line = "Wine crashed in \"" + what + "\" (" + why + "); it ran once more";
  std::cout << "[  RETRY   ] " << line << std::endl;
  ::testing::Test::RecordProperty("wine_retry", line);
  if (const char* log = std::getenv("VELMORA_WINE_RETRY_LOG")) {
    std::ofstream(log, std::ios::app) << line << "\n";
  }
}

// Runs the program with `args` and `input` through the launcher, once more
// when Wine crashed the first time, and fails the test when it crashed again
// or the program wrote to standard error.
ProcessResult RunOnWine(const std::string& what, const std::vector<std::string>& args, const std::string& input,
                        ProcessOptions options = {}) {
  options.argv = PlayerCommand("VELMORA_TEST_PROGRAM", "", args);
  options.input = input;
  ProcessResult result = RunProcess(options);
  if (const auto why = WineCrash(result); !why.empty()) {
    ReportRetry(what, why);
    result = RunProcess(options);
    if (const auto again = WineCrash(result); !again.empty()) ADD_FAILURE() << "Wine crashed twice: " << again;
  }
  EXPECT_FALSE(result.timed_out) << what;
  CheckPlayerStderr(options.argv, result.err, false);
  return result;
}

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
  const auto result = RunOnWine("long.wav", {"long.wav"},
                                "play /w\nplay\npause\nsplay\nstop\nopen notes.txt\nplay\nexit 3\n", options);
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
