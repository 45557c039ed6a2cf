// The media device through its command texts, on real files and the silent
// output, whose clock says what was heard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "mci/alias_table.h"
#include "mci/run_command.h"
#include "media_fixtures.h"
#include "platform/platform_api.h"
#include "player.h"
#include "process.h"
#include "timing.h"

namespace velmora::mci {
namespace {

using test::Clock;
using test::MediaFixtures;
using test::SecondsSince;
using test::WaitUntil;

// Runs command texts against an alias table of its own. GoogleTest builds a new fixture object for
// each test, so "music" is free when a test begins, but within one test it stays taken until it is
// closed.
class MediaDevice : public ::testing::Test {
 protected:
  // For commands where only the result code matters; the reply is dropped.
  Result Send(const std::string& text) {
    std::string ignored;
    return RunCommand(devices_, text, ignored);
  }
  // A failed command is recorded but does not stop the test: the ASSERT macros return without a
  // value, so they cannot be used in a function that returns a string.
  std::string Ask(const std::string& text) {
    std::string reply;
    EXPECT_EQ(RunCommand(devices_, text, reply), kOk) << text;
    return reply;
  }
  // std::stol throws on a reply that does not begin with a number, which ends the test as a
  // failure.
  long Number(const std::string& text) { return std::stol(Ask(text)); }
  // The quotes are needed for names with a blank, such as "my tone.wav"; without them the name
  // would end at the blank.
  std::string OpenText(const std::string& name) {
    return "open \"" + MediaFixtures::Get()[name].string() + "\" alias music";
  }
  // Waits until the position has passed `ms`; whether it did within two seconds.
  bool PlaysPast(long ms) {
    // The position is asked afresh on each check. The comparison is strict, so a device standing
    // still at `ms` does not pass.
    return WaitUntil([&] { return Number("status music position") > ms; }, std::chrono::seconds(2));
  }

  AliasTable devices_;
};

// One table serves all the files in turn, so each round has to close "music" before the next can
// open it. A failed open ends the whole test, because the checks after it would have no device to
// ask.
TEST_F(MediaDevice, EveryFormatOpensAndPlaysToItsExactEnd) {
  for (const auto& [name, exact_length] : MediaFixtures::Tones()) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Send(OpenText(name)), kOk);
    EXPECT_EQ(Send("set music time format milliseconds"), kOk);
    EXPECT_EQ(Ask("status music mode"), "stopped");
    EXPECT_EQ(Number("status music position"), 0);
    const long length = Number("status music length");
    // Formats without an exact length may be off by 60 ms either way, so 940 to 1060 passes.
    if (exact_length) {
      EXPECT_EQ(length, 1000);
    } else {
      EXPECT_LE(std::abs(length - 1000), 60);
    }
    const auto start = Clock::now();
    EXPECT_EQ(Send("play music  wait"), kOk);
    // With "wait" the command returns only after the sound has played. The bound lies below the
    // shortest length allowed, 940 ms.
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_EQ(Ask("status music mode"), "stopped");
    // The length is asked again after playing instead of reusing the value from before, so the
    // position is held against what the device reports now. The next check keeps that length
    // within the same 60 ms.
    EXPECT_EQ(Number("status music position"), Number("status music length"));
    EXPECT_LE(std::abs(Number("status music length") - 1000), 60);
    EXPECT_EQ(Send("close music"), kOk);
  }
}

// Takes one two-second file through all its states. The steps build on each other: each starts
// from the mode and position the one before left behind.
TEST_F(MediaDevice, PlaybackStatesAndPositions) {
  ASSERT_EQ(Send(OpenText("long.wav")), kOk);
  EXPECT_EQ(Number("status music length"), 2000);
  // Only playback pauses.
  EXPECT_EQ(Send("pause music"), kNotApplicable);
  EXPECT_EQ(Ask("status music mode"), "stopped");

  EXPECT_EQ(Send("play music"), kOk);
  // A second play while playing is accepted and changes nothing in the mode.
  EXPECT_EQ(Send("play music"), kOk);
  EXPECT_EQ(Ask("status music mode"), "playing");
  EXPECT_TRUE(PlaysPast(200));
  EXPECT_EQ(Send("pause music"), kOk);
  EXPECT_EQ(Ask("status music mode"), "paused");
  const long paused_at = Number("status music position");
  // The pause came after the position had passed 200, so it must lie well above zero; the upper
  // bound catches a position that ran far ahead of the sound.
  EXPECT_GT(paused_at, 100);
  EXPECT_LT(paused_at, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Number("status music position"), paused_at);
  // Pausing again is no error, unlike pausing a stopped device.
  EXPECT_EQ(Send("pause music"), kOk);
  EXPECT_EQ(Ask("status music mode"), "paused");

  // Play goes on from the paused position.
  EXPECT_EQ(Send("play music"), kOk);
  EXPECT_TRUE(PlaysPast(paused_at));
  EXPECT_EQ(Send("stop music"), kOk);
  EXPECT_EQ(Ask("status music mode"), "stopped");
  const long stopped_at = Number("status music position");
  EXPECT_GT(stopped_at, paused_at);
  EXPECT_EQ(Send("pause music"), kNotApplicable);
  EXPECT_EQ(Number("status music position"), stopped_at);

  EXPECT_EQ(Send("seek music to start"), kOk);
  EXPECT_EQ(Number("status music position"), 0);
  EXPECT_EQ(Send("play music"), kOk);
  // A seek during playback leaves the device stopped at the new position; it does not play on from
  // there.
  EXPECT_EQ(Send("seek music to 1000"), kOk);
  EXPECT_EQ(Ask("status music mode"), "stopped");
  EXPECT_EQ(Number("status music position"), 1000);
  // 5000 lies past the end at 2000. The refused seek must leave the position where it was.
  EXPECT_EQ(Send("seek music to 5000"), kOutOfRange);
  EXPECT_EQ(Number("status music position"), 1000);

  // From 1000 to the end takes a second (a play from the start would take
  // two), and ends exactly at the end.
  const auto start = Clock::now();
  EXPECT_EQ(Send("play music  wait"), kOk);
  EXPECT_GE(SecondsSince(start), 1.0);
  EXPECT_LT(SecondsSince(start), 1.9);
  EXPECT_EQ(Number("status music position"), 2000);
  // At the end play plays nothing.
  EXPECT_EQ(Send("play music"), kOk);
  EXPECT_EQ(Ask("status music mode"), "stopped");
  EXPECT_EQ(Send("pause music"), kNotApplicable);
  // With nothing left to play, "wait" has to return instead of waiting for an end that has already
  // passed.
  EXPECT_EQ(Send("play music wait"), kOk);

  // Going back to 0 first makes sure that the seek to the end really moves the position.
  EXPECT_EQ(Send("seek music to 0"), kOk);
  EXPECT_EQ(Send("seek music to end"), kOk);
  EXPECT_EQ(Number("status music position"), 2000);
  // The refused open leaves the first device in place, so the close after it still succeeds.
  EXPECT_EQ(Send(OpenText("tone.wav")), kDuplicateAlias);
  EXPECT_EQ(Send("close music"), kOk);
  EXPECT_EQ(Send("status music mode"), kInvalidDeviceName);
}

TEST_F(MediaDevice, CommandsWithoutAnOpenDeviceFail) {
  for (const std::string text : {"close music", "play music", "play music  wait", "pause music", "stop music",
                                 "seek music to 0", "status music mode", "set music time format milliseconds"}) {
    EXPECT_EQ(Send(text), kInvalidDeviceName) << text;
  }
}

TEST_F(MediaDevice, FilesThatCannotPlayLeaveNothingOpen) {
  const auto& media = MediaFixtures::Get();
  // A file that does not exist has its own error, apart from one that is there but cannot be
  // played.
  EXPECT_EQ(Send("open \"" + (media.folder() / "missing.wav").string() + "\" alias music"), kFileNotFound);
  EXPECT_EQ(Send(OpenText("a folder.wav")), kCannotPlayFile);
  for (const auto& [name, why] : MediaFixtures::BadFiles()) {
    EXPECT_EQ(Send(OpenText(name)), kCannotPlayFile) << why;
  }
  // An unquoted name ends at the first blank; a blank inside quotes belongs to the name.
  EXPECT_EQ(Send("open " + media["my tone.wav"].string() + " alias music"), kUnrecognizedKeyword);
  EXPECT_EQ(Send("open \"" + media["tone.wav"].string() + " \" alias music"), kFileNotFound);
  // None of the failed opens may have kept the alias; the open after this shows that it can still
  // be taken.
  EXPECT_EQ(Send("status music mode"), kInvalidDeviceName);
  EXPECT_EQ(Send(OpenText("my tone.wav")), kOk);
}

// A file with more channels than there are speakers has no place on any
// output: it is refused when it opens, not when it plays. 6.1 and 7.1 have
// their places.
TEST_F(MediaDevice, ALayoutTheOutputCannotPlaceIsRefusedAtOpen) {
  const test::TempDir dir;
  // Has sox write a 0.3 s sine tone with the given number of channels, and returns the text that
  // opens it. The file lives in `dir`, which removes nothing until the test ends.
  const auto make = [&dir](const std::string& name, int channels) {
    test::ProcessOptions options;
    options.argv = {
        "sox",   "-n",  "-r",   "44100", "-c", std::to_string(channels), "-b", "16", (dir.path() / name).string(),
        "synth", "0.3", "sine", "440"};
    EXPECT_EQ(test::RunProcess(options).exit_status, 0) << name;
    return "open \"" + (dir.path() / name).string() + "\" alias music";
  };
  EXPECT_EQ(Send(make("nineteen.wav", 19)), kCannotPlayFile);
  EXPECT_EQ(Send("status music mode"), kInvalidDeviceName);
  for (const auto& [name, channels] : {std::pair{"six-one.wav", 7}, std::pair{"seven-one.wav", 8}}) {
    ASSERT_EQ(Send(make(name, channels)), kOk) << name;
    EXPECT_EQ(Send("set music time format milliseconds"), kOk);
    EXPECT_EQ(Send("play music wait"), kOk);
    // 0.3 s is 300 ms, whatever the number of channels: the position counts time, not single
    // samples.
    EXPECT_EQ(Number("status music position"), 300);
    EXPECT_EQ(Send("close music"), kOk);
  }
}

TEST_F(MediaDevice, RefusesCommandsItDoesNotKnow) {
  ASSERT_EQ(Send(OpenText("tone.wav")), kOk);
  // The file is open, so no row can fail for want of a device. The text "seek music to -1" parses
  // well and is refused by the device, while the number too large for the parser gives the same
  // error.
  const std::pair<std::string, Result> cases[] = {
      {"jump music", kUnrecognizedCommand},
      {"play music loudly", kUnrecognizedKeyword},
      {"status music", kMissingParameter},
      {"status music colour", kUnrecognizedKeyword},
      {"seek music", kMissingParameter},
      {"seek music to", kMissingParameter},
      {"seek music to 12x", kUnrecognizedKeyword},
      {"seek music to -1", kOutOfRange},
      {"seek music to 99999999999999999999999", kOutOfRange},
      {"set music time format frames", kBadTimeFormat},
      {"open \"" + MediaFixtures::Get()["tone.wav"].string() + "\" alias", kMissingParameter},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(Send(text), error) << text;
  EXPECT_EQ(Send("SET MUSIC TIME FORMAT MS"), kOk);
  // None of the refused commands, the seeks among them, moved the position.
  EXPECT_EQ(Number("status music position"), 0);
}

// These calls take no table, so what they open outlives a fixture's reach and the test has to
// close "music" itself.
TEST(MciSendString, RepliesAreCutToTheBuffer) {
  const std::string open = "open \"" + MediaFixtures::Get()["long.wav"].string() + "\" alias music";
  ASSERT_EQ(mciSendStringA(open.c_str(), nullptr, 0, nullptr), kOk);
  // Three bytes hold two characters and the terminator, so "2000" arrives as "20" and the call
  // still succeeds. The array starts out full of x, so the terminator can only come from the call.
  char reply[3] = {'x', 'x', 'x'};
  EXPECT_EQ(mciSendStringA("status music length", reply, sizeof reply, nullptr), kOk);
  EXPECT_STREQ(reply, "20");
  char mode[512];
  EXPECT_EQ(mciSendStringA("status music mode", mode, sizeof mode, nullptr), kOk);
  EXPECT_STREQ(mode, "stopped");
  EXPECT_EQ(mciSendStringA("close music", nullptr, 0, nullptr), kOk);
  EXPECT_EQ(mciSendStringA("close music", nullptr, 0, nullptr), kInvalidDeviceName);
}

}  // namespace
}  // namespace velmora::mci
