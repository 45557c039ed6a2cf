/*
 * Runs the history against real files in temporary folders and compares what it holds in memory
 * with what is on disk after lines are added. A second object on the same path plays the part of
 * the next run. The last test needs no files: it changes the environment of the whole process to
 * see which default path comes out.
 */
#include "terminal/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>

#include "player.h"

namespace velmora::terminal {
namespace {

using Lines = std::deque<std::string>;

// Both ends are included and each line ends in a line feed: 1 to 3 gives three lines. It builds
// both the input file and the expected contents.
std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(HistoryFile, KeepsTypedLinesInAPrivateFileAcrossRuns) {
  test::TempDir dir;
  // Folders that are missing are made.
  const auto path = dir.path() / "state" / "velmora" / "history";
  {
    HistoryFile history(path);
    // Six lines go in and four stay: the empty one and the second "play" are dropped. "open a.wav"
    // is kept twice because only a repeat of the line just before counts. The lone E9 byte is not
    // valid UTF-8 and must come through unchanged.
    for (const char* line : {"open a.wav", "", "play", "play", "open a.wav", "caf\xE9 \xE6\x9B\xB2"}) history.Add(line);
    EXPECT_EQ(history.lines(), (Lines{"open a.wav", "play", "open a.wav", "caf\xE9 \xE6\x9B\xB2"}));
  }
  EXPECT_EQ(test::ReadFile(path), "open a.wav\nplay\nopen a.wav\ncaf\xE9 \xE6\x9B\xB2\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  HistoryFile next_run(path);
  EXPECT_EQ(next_run.lines(), (Lines{"open a.wav", "play", "open a.wav", "caf\xE9 \xE6\x9B\xB2"}));
  // A repeat of the last line of the run before is not kept either.
  EXPECT_FALSE(next_run.Add("caf\xE9 \xE6\x9B\xB2"));
  EXPECT_TRUE(next_run.Add("exit"));
  EXPECT_EQ(test::ReadFile(path), "open a.wav\nplay\nopen a.wav\ncaf\xE9 \xE6\x9B\xB2\nexit\n");
}

TEST(HistoryFile, KeepsTheLastThousandLines) {
  test::TempDir dir;
  // Written by hand, with empty lines and repeats, and longer than kept.
  const auto path = dir.Write("history", "line 0\n\nline 0\n" + Numbered(1, 1004) + "no newline at the end");
  HistoryFile history(path);
  ASSERT_EQ(history.lines().size(), 1000u);
  EXPECT_EQ(history.lines().front(), "line 6");
  EXPECT_EQ(history.lines().back(), "no newline at the end");

  history.Add("one more");
  EXPECT_EQ(test::ReadFile(path), Numbered(7, 1004) + "no newline at the end\none more\n");
  EXPECT_EQ(history.lines().size(), 1000u);
}

TEST(HistoryFile, AFileThatCannotBeUsedLeavesTheHistoryInMemory) {
  test::TempDir dir;
  dir.Write("a-file", "x");
  std::filesystem::create_directories(dir.path() / "a-folder" / "history");
  ASSERT_EQ(mkfifo((dir.path() / "a-fifo").c_str(), 0600), 0);
  const std::filesystem::path paths[] = {
      dir.path() / "a-file" / "history",    // its folder cannot be made
      dir.path() / "a-folder" / "history",  // a folder where the file should be
      dir.path() / "a-fifo",                // nobody writes to it: reading must not wait
      {},                                   // no folder named at all
  };
  for (const auto& path : paths) {
    HistoryFile history(path);
    EXPECT_TRUE(history.lines().empty()) << path;
    // True says that the line was taken into the history, not that it reached a file.
    EXPECT_TRUE(history.Add("help")) << path;
    EXPECT_EQ(history.lines(), Lines{"help"}) << path;
  }
  EXPECT_EQ(test::ReadFile(dir.path() / "a-file"), "x");
}

TEST(HistoryFile, DefaultPathFollowsTheStateFolder) {
  struct Case {
    // A null pointer stands for a variable that is not set, which is a different case from an
    // empty one.
    const char *state_home, *home, *path;
  };
  const Case cases[] = {
      {"/state", "/home/u", "/state/velmora/history"},
      {nullptr, "/home/u", "/home/u/.local/state/velmora/history"},
      // A relative folder in either is to be ignored.
      {"relative", "/home/u", "/home/u/.local/state/velmora/history"},
      {"", "/home/u", "/home/u/.local/state/velmora/history"},
      {nullptr, "relative", ""},
      {nullptr, nullptr, ""},
  };
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  // Copied into a string, because the setenv calls below may invalidate the pointer that getenv
  // returns.
  const std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    set("XDG_STATE_HOME", c.state_home);
    set("HOME", c.home);
    // A null state_home must not be streamed as a C string, hence the substitute text.
    EXPECT_EQ(HistoryFile::DefaultPath(), std::filesystem::path(c.path)) << (c.state_home ? c.state_home : "(unset)");
  }
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace velmora::terminal
