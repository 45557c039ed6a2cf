#pragma once

#include <span>
#include <string_view>

#include "mci/command.h"
#include "mci/errors.h"

namespace velmora::mci {

// The field of a Command that a keyword sets.
enum class Field { kWait, kShareable, kAlias, kType, kStatusItem, kSeekTarget, kTimeFormat };

enum class ValueKind {
  kNone,               // a flag: the keyword alone
  kText,               // any one word
  kConstant,           // one of the keyword's constants
  kConstantOrInteger,  // one of the constants, or else a decimal integer
};

// A word that stands for a value, such as "length" for StatusItem::kLength.
struct Constant {
  std::string_view word;
  int value;
};

struct Keyword {
  // The keyword's own words, separated by one blank ("time format"); empty
  // for a value that stands on its own, like the item of status.
  std::string_view words;
  Field field;
  ValueKind value = ValueKind::kNone;
  std::span<const Constant> constants = {};
  // The answer to a word that is none of the constants (for kConstant).
  Result unknown_constant = kUnrecognizedKeyword;
};

// What the word after the verb names.
enum class DeviceName {
  kElement,     // a file to open
  kAliasOrAll,  // an alias, or "all"; whether it is open is the verb's own business
  kOpenAlias,   // the alias of an open device; any other name is refused first
};

struct VerbEntry {
  std::string_view name;
  Verb verb;
  DeviceName device;
  // A keyword that must come first, once; null when there is none.
  const Keyword* leading;
  // The keywords that may follow, in any order, any number of times.
  std::span<const Keyword> options;
};

// The verb named by a word, in any letter case; null for a word that names
// no verb.
const VerbEntry* FindVerb(std::string_view word);

}  // namespace velmora::mci
