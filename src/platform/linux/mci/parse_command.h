#pragma once

#include <functional>
#include <string_view>
#include <variant>

#include "mci/command.h"
#include "mci/errors.h"

namespace velmora::mci {

// Whether an alias names an open device.
using IsOpen = std::function<bool(std::string_view alias)>;

// Reads a command text against the verb table into a Command, or the error
// number of the first thing wrong with it.
//
// The text splits at runs of blanks. A word that starts with a double quote
// runs to the next double quote that stands before a blank or at the end, so
// a name may hold blanks and double quotes of its own. The first word is the
// verb, the second the device; keywords match in any letter case, names and
// values are kept as written.
//
// The checks come in this order: the words (294 for an unclosed quote, 261
// for none, 303 for a verb without a device), the verb (261), for the verbs
// that need one an open device (263), the keywords in the order written
// (259 for a word that is no keyword here, 273 for a keyword cut short or
// missing, or the keyword's own answer to an unknown constant), and last a
// number given as a value (259 when it is none, 282 beyond 64 bits).
std::variant<Command, Result> ParseCommand(std::string_view text, const IsOpen& is_open);

}  // namespace velmora::mci
