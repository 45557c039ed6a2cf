// The Windows program at a console, under Wine in a terminal: its texts read
// as what they say on a UTF-8 terminal, and a typed name that is not ASCII
// opens the file it names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "blocks.h"
#include "help/help_blocks.h"
#include "help/texts.h"
#include "player.h"
#include "process.h"
#include "pulse_server.h"
#include "terminal/utf8_text.h"
#include "tmux_session.h"
#include "wine_runs.h"

namespace velmora::test {
namespace {

// The text of a help block as a UTF-8 terminal shows it, in the pieces
// between line ends and tabs (which the screen shows as blanks).
std::vector<std::string> Utf8Pieces(void (*print)(console::Output&)) {
  std::istringstream block(terminal::Cp932ToUtf8(Block(print)));
  std::vector<std::string> pieces;
  for (std::string line; std::getline(block, line);) {
    std::istringstream columns(line);
    for (std::string piece; std::getline(columns, piece, '\t');) {
      if (!piece.empty()) pieces.push_back(piece);
    }
  }
  return pieces;
}

TEST(WineConsole, EveryHelpTextReadsAsJapanese) {
  TempDir dir;
  WineConsole console(dir.path());
  ASSERT_TRUE(console.WaitForPrompt(">", std::chrono::seconds(60))) << console->Screen();
  const std::vector<std::pair<std::string, void (*)(console::Output&)>> commands = {
      {"help", help::PrintCommandListing},
      {"exit /?", help::PrintExitHelp},
      {"open /?", help::PrintOpenHelp},
      {"play /?", help::PrintPlayHelp},
      {"stop /?", help::PrintStopHelp},
      {"pause /?", help::PrintPauseHelp},
      {"open", [](console::Output& out) { out.FixedLine(help::text::kOpenNeedsArgument); }}};
  for (const auto& [command, print] : commands) {
    console->Keys({command, "Enter"});
    for (const auto& piece : Utf8Pieces(print)) {
      EXPECT_TRUE(console->WaitFor(piece)) << command << ": " << piece << "\n" << console->Screen();
    }
  }
  console->Keys({"exit 4", "Enter"});
  EXPECT_TRUE(console->WaitFor("STATUS=4", 1, std::chrono::seconds(30))) << console->Screen();
}

// Ctrl+J puts a line feed into the line being typed; at Enter the console
// hands over both halves, and each is taken as a line of its own.
TEST(WineConsole, TwoLinesTypedAsOneAreEachTaken) {
  TempDir dir;
  WineConsole console(dir.path());
  ASSERT_TRUE(console.WaitForPrompt(">", std::chrono::seconds(60))) << console->Screen();
  console->Keys({"stop", "C-j", "exit 4", "Enter"});
  EXPECT_TRUE(console->WaitFor("STATUS=4", 1, std::chrono::seconds(30))) << console->Screen();
  EXPECT_EQ(TmuxSession::Count(console->Screen(), "!:Stop\n\n>STATUS=4"), 1) << console->Screen();
}

TEST(WineConsole, ATypedLatinOneNameOpensAndPlays) {
  TempDir dir;
  ProcessOptions make;
  make.argv = {"sox",   "-n", "-r",   "44100", "-c",  "2",  "-b", "16", (dir.path() / "caf\xC3\xA9.wav").string(),
               "synth", "1",  "sine", "440",   "vol", "0.5"};
  ASSERT_EQ(RunProcess(make).exit_status, 0);
  PulseServer server;
  WineConsole console(dir.path(), server.ClientEnv());
  ASSERT_TRUE(console.WaitForPrompt(">", std::chrono::seconds(60))) << console->Screen();
  console->Keys({"open caf\xC3\xA9.wav", "Enter", "play /w", "Enter"});
  EXPECT_TRUE(console->WaitFor("Play - caf\xC3\xA9.wav", 1, std::chrono::seconds(30))) << console->Screen();
  console->Keys({"exit", "Enter"});
  EXPECT_TRUE(console->WaitFor("STATUS=0", 1, std::chrono::seconds(30))) << console->Screen();
  EXPECT_EQ(TmuxSession::Count(console->Screen(), "MCI"), 0) << console->Screen();
}

}  // namespace
}  // namespace velmora::test
