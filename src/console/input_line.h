#pragma once

#include <string>
#include <string_view>

namespace velmora::console {

// One input line cut into the word that names the command and the text that
// the command reads.
struct SplitLine {
  std::string command_word;   // up to the first blank, A-Z lower-cased
  std::string argument_text;  // after the first blank, plus one blank; or empty
};

// One input line from the bytes read for it: up to and with its line feed,
// or the bytes after the last line feed, which form a last line. The line
// feed is dropped, and a carriage return right before it (or at the end of a
// last line) too.
std::string InputLine(std::string_view bytes);

SplitLine Split(std::string_view input_line);

// True when either form of a two-byte switch occurs anywhere in the text,
// compared byte for byte.
bool HasSwitch(std::string_view argument_text, std::string_view slash_form, std::string_view hyphen_form);

bool HasHelpSwitch(std::string_view argument_text);
bool HasWaitSwitch(std::string_view argument_text);

}  // namespace velmora::console
