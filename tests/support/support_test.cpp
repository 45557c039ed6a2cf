// The test helpers' own promises: a player that writes to standard error
// fails the test that ran it, and the media folder is made only when needed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "interactive_player.h"
#include "media_fixtures.h"
#include "player.h"

namespace velmora::test {
namespace {

// A stand-in player: a shell that says something on standard error.
const std::vector<std::string> kNoisy = {"-c", "read line; echo \"$line\"; echo complaint >&2"};

TEST(PlayerStderr, AnythingThereFailsTheTestUnlessExpected) {
  ProcessResult result;
  EXPECT_NONFATAL_FAILURE(result = RunPlayer("VELMORA_TEST_NO_SUCH_PROGRAM", "/bin/sh", kNoisy, "hello\n"),
                          "complaint");
  EXPECT_EQ(result.out, "hello\n");

  ProcessOptions options;
  options.expect_stderr = true;
  result = RunPlayer("VELMORA_TEST_NO_SUCH_PROGRAM", "/bin/sh", kNoisy, "hello\n", options);
  EXPECT_EQ(result.err, "complaint\n");

  // A quiet player passes.
  result = RunPlayer("VELMORA_TEST_NO_SUCH_PROGRAM", "/bin/sh", {"-c", "echo fine"}, "");
  EXPECT_EQ(result.out, "fine\n");
}

TEST(PlayerStderr, AnInteractivePlayerIsCheckedWhenItEnds) {
  EXPECT_NONFATAL_FAILURE(
      {
        auto player = StartPlayer("VELMORA_TEST_NO_SUCH_PROGRAM", "/bin/sh", kNoisy);
        player.Send("hello");
        EXPECT_EQ(player.ReadUntil("hello\n"), "hello\n");
        EXPECT_EQ(player.Finish(), 0);
      },
      "complaint");
  // Also when the test never finishes it.
  EXPECT_NONFATAL_FAILURE(
      {
        auto player =
            StartPlayer("VELMORA_TEST_NO_SUCH_PROGRAM", "/bin/sh", {"-c", "echo complaint >&2; echo done; sleep 30"});
        EXPECT_EQ(player.ReadUntil("done\n"), "done\n");
      },
      "complaint");

  ProcessOptions options;
  options.expect_stderr = true;
  auto player = StartPlayer("VELMORA_TEST_NO_SUCH_PROGRAM", "/bin/sh", kNoisy, options);
  player.Send("hello");
  EXPECT_EQ(player.Finish(), 0);
  EXPECT_EQ(player.err(), "complaint\n");
}

TEST(MediaFolder, IsMadeUnlessThisCodeMadeItAlready) {
  TempDir dir;
  const auto folder = dir.path() / "media";
  const auto marker = folder / "marker";
  // Something else's folder, or one cut short: made anew.
  dir.Write("media/marker", "");
  MediaFixtures::MakeIfMissing(folder);
  EXPECT_FALSE(std::filesystem::exists(marker));
  for (const auto& [name, exact] : MediaFixtures::Tones()) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  for (const auto& [name, why] : MediaFixtures::BadFiles()) {
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  }
  // Its own: kept as it is.
  dir.Write("media/marker", "");
  MediaFixtures::MakeIfMissing(folder);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace velmora::test
