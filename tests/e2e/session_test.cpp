// Whole runs of the player through pipes: every byte it prints and the status
// it ends with, for sessions that need no media.
#include <gtest/gtest.h>

#include "player.h"
#include "sessions.h"

namespace velmora::test {
namespace {

TEST(Session, PrintsExactBytesAndEndsWithItsStatus) {
  for (const auto& session : Sessions()) {
    SCOPED_TRACE(session.name);
    const auto result = RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {}, session.input);
    EXPECT_FALSE(result.timed_out) << session.name;
    EXPECT_EQ(result.out, Banner() + session.output) << session.name;
    EXPECT_EQ(result.exit_status, SeenStatus(session.exit_code)) << session.name;
  }
}

TEST(Session, LaunchArgumentThatCannotBeOpenedPrintsNothing) {
  TempDir dir;
  const auto text_file = dir.Write("notes.txt", "not media\n");
  for (const std::string& argument : {(dir.path() / "missing.wav").string(), text_file.string()}) {
    const auto result = RunPlayer("VELMORA_TEST_PROGRAM", VELMORA_TEST_PROGRAM, {argument, "second"}, "play\nexit 2\n");
    EXPECT_EQ(result.out, Banner() + ">MCI ERROR !:Play\n\n>") << argument;
    EXPECT_EQ(result.exit_status, 2) << argument;
  }
}

}  // namespace
}  // namespace velmora::test
