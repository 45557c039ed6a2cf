/*
 * Supplies the table of scripted runs that the session test plays through the player, and the
 * conversion from a row's exit code to the status a parent can observe. A row keeps the full
 * 32-bit code, so the test passes it through SeenStatus before comparing, and puts the banner in
 * front of the row's output. Expected help comes from the help functions themselves, so rewording
 * a help text needs no change here.
 */
#include "sessions.h"

#include <cstdlib>

#include "blocks.h"
#include "help/texts.h"

namespace velmora::test {

int SeenStatus(std::int32_t exit_code) {
  // Going through unsigned keeps the low byte of a negative code in 0 to 255: -5 gives 251, and
  // 259 gives 3.
  const int low = static_cast<int>(static_cast<std::uint32_t>(exit_code) & 0xFF);
  // The variable only has to be set, even to nothing. Of the codes below, -2147483648 is the one
  // this changes: its low byte is 0, so it becomes 1, while a true 0 stays 0.
  if (std::getenv("VELMORA_TEST_LAUNCHER") != nullptr && low == 0 && exit_code != 0) return 1;
  return low;
}

std::vector<Session> Sessions() {
  const std::string exit_help = Block(help::PrintExitHelp);
  const std::string listing = Block(help::PrintCommandListing);
  const std::string needs_argument = std::string(help::text::kOpenNeedsArgument) + "\n\n";
  // Each output starts with the first prompt and gains one ">" per line that leaves the player
  // running: six lines ending in exit give ">>>>>>".
  return {
      {"exit alone", "exit\n", ">", 0},
      {"upper case exit with status", "EXIT 3\n", ">", 3},
      {"quit in mixed case", "Quit 3\n", ">", 3},
      {"last line without newline", "exit 3", ">", 3},
      {"negative status", "exit -5\n", ">", -5},
      {"digits then letters", "exit 12abc\n", ">", 12},
      {"no digits", "exit abc\n", ">", 0},
      {"plus sign", "exit +4\n", ">", 4},
      {"two blanks", "exit  7\n", ">", 7},
      {"too large clamps", "exit 99999999999\n", ">", 2147483647},
      {"too small clamps", "exit -99999999999\n", ">", -2147483647 - 1},
      {"status above a byte", "exit 259\n", ">", 259},
      {"exit help keeps running", "exit /?\nquit -?\nQUIT -?\nexit 3 /?\nexit 9\n",
       ">" + exit_help + ">" + exit_help + ">" + exit_help + ">" + exit_help + ">", 9},
      {"words that name nothing", "exit3\nexit/?\n\n exit\nlist\nexit\n", ">>>>>>", 0},
      {"tab does not separate", "exit\t5\nexit 6\n", ">>", 6},
      {"crlf line ends", "HELP\r\nexit 4\r\n", ">" + listing + ">", 4},
      // One carriage return before the line feed is dropped, no more: "open\r" names no command.
      {"only one carriage return dropped", "open\r\r\nexit 1\n", ">>", 1},
      {"help ignores its arguments", "help\nhelp /?\nexit\n", ">" + listing + ">" + listing + ">", 0},
      {"end of input ends the run", "", ">", 0},
      {"end of input after commands", "help\n", ">" + listing + ">", 0},
      {"open without argument", "open\nopen \nexit\n", ">" + needs_argument + ">" + needs_argument + ">", 0},
      {"open help", "open /?\nopen -?\nopen ??\nexit\n",
       ">" + Block(help::PrintOpenHelp) + ">" + Block(help::PrintOpenHelp) + ">" + Block(help::PrintOpenHelp) + ">", 0},
      {"open passes over unknown switches and missing files", "open /d\nopen no-such-file.wav\nopen \"abc\nexit\n",
       ">>>>", 0},
      {"playback with nothing open", "play\nplay /w\nsplay\nsplay /?\nstop\npause\nexit\n",
       ">MCI ERROR !:Play\n\n>MCI ERROR !:Play\n\n>MCI ERROR !:sPlay\n\n>MCI ERROR !:sPlay\n\n"
       ">MCI ERROR !:Stop\n\n>MCI ERROR !:Pause\n\n>",
       0},
      {"playback help", "play /?\nplay /w -?\nstop /?\npause -?\nexit\n",
       ">" + Block(help::PrintPlayHelp) + ">" + Block(help::PrintPlayHelp) + ">" + Block(help::PrintStopHelp) + ">" +
           Block(help::PrintPauseHelp) + ">",
       0},
  };
}

}  // namespace velmora::test
