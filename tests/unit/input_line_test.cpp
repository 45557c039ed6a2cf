/*
 * Checks the steps from raw input to a command: reading lines from a stream, cutting a line into
 * command word and arguments, and finding switches in the arguments. The switch cases mostly end
 * in a blank because that is the form in which the split hands arguments on.
 */
#include "console/input_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "console/iostream_adapters.h"

namespace velmora::console {
namespace {

struct SplitCase {
  std::string line, word, args;
};

TEST(Split, CutsAtTheFirstBlankAndLowerCasesOnlyTheWord) {
  // When a blank is found, the rest of the line gets one more at its end: "open x" with two
  // trailing blanks gives "x" with three. Without a blank the arguments stay empty. A tab does not
  // cut.
  const SplitCase cases[] = {
      {"OPEN Song.mp3", "open", "Song.mp3 "},
      {"open \"My Song.mp3\"", "open", "\"My Song.mp3\" "},
      {"open", "open", ""},
      {"open ", "open", " "},
      {"open  x", "open", " x "},
      {"exit 3", "exit", "3 "},
      {"Play /W", "play", "/W "},
      {" exit", "", "exit "},
      {"", "", ""},
      {"open\tx", "open\tx", ""},
      {"open x  ", "open", "x   "},
      {"\xC4XIT \xC4", "\xC4xit", "\xC4 "},  // bytes from 128 up stay as they are
  };
  for (const auto& c : cases) {
    const auto split = Split(c.line);
    EXPECT_EQ(split.command_word, c.word) << c.line;
    EXPECT_EQ(split.argument_text, c.args) << c.line;
  }
}

// A slash or dash directly before the character is enough, even inside a word, as in "a-?b" and
// "x/wy". Only a small w counts.
TEST(SwitchTest, FindsEitherFormAnywhereAndMindsLetterCase) {
  struct Case {
    std::string args;
    bool help, wait;
  };
  const Case cases[] = {
      {"/? ", true, false}, {"-? ", true, false},  {"a-?b ", true, false}, {"3 /? ", true, false},
      {"? ", false, false}, {"/ ", false, false},  {"/w ", false, true},   {"x/wy ", false, true},
      {"-w ", false, true}, {"/W ", false, false}, {"-W ", false, false},  {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasHelpSwitch(c.args), c.help) << c.args;
    EXPECT_EQ(HasWaitSwitch(c.args), c.wait) << c.args;
  }
}

TEST(InputLine, DropsLineEndsKeepsALastLineAndThenEnds) {
  std::istringstream in("one\r\ntwo\n\nthree\r\r\nlast\r");
  IstreamLineSource lines(in);
  EXPECT_EQ(lines.ReadLine(), "one");
  EXPECT_EQ(lines.ReadLine(), "two");
  EXPECT_EQ(lines.ReadLine(), "");
  EXPECT_EQ(lines.ReadLine(), "three\r");  // only the carriage return before the line feed goes
  // The carriage return goes here too, though the input ends without a line feed.
  EXPECT_EQ(lines.ReadLine(), "last");
  EXPECT_EQ(lines.ReadLine(), std::nullopt);
  // Asked a second time, because the end must stay the end.
  EXPECT_EQ(lines.ReadLine(), std::nullopt);
}

}  // namespace
}  // namespace velmora::console
