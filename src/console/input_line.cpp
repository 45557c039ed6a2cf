/*
 * Prepares a raw line for the commands: InputLine strips the line ending, Split parts the command
 * word from its argument text, and the switch tests search that argument text.
 */
#include "console/input_line.h"

#include "console/ascii.h"

namespace velmora::console {

std::string InputLine(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  return std::string(bytes);
}

SplitLine Split(std::string_view input_line) {
  SplitLine result;
  const auto blank = input_line.find(' ');
  if (blank == std::string_view::npos) {
    result.command_word = input_line;
  } else {
    result.command_word = input_line.substr(0, blank);
    result.argument_text = input_line.substr(blank + 1);
    // The added blank ends the last word as blanks end the others: "open a.wav" yields "a.wav ".
    // So "open " yields " ", while "open" alone leaves the text empty.
    result.argument_text.push_back(' ');
  }
  // Lower-case as tolower does in the "C" locale: only A to Z change.
  result.command_word = AsciiLower(result.command_word);
  return result;
}

bool HasSwitch(std::string_view argument_text, std::string_view slash_form, std::string_view hyphen_form) {
  return argument_text.find(slash_form) != std::string_view::npos ||
         argument_text.find(hyphen_form) != std::string_view::npos;
}

bool HasHelpSwitch(std::string_view argument_text) { return HasSwitch(argument_text, "/?", "-?"); }

bool HasWaitSwitch(std::string_view argument_text) { return HasSwitch(argument_text, "/w", "-w"); }

}  // namespace velmora::console
