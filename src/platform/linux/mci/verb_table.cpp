/*
 * Holds the command language as constant tables: each verb with the kind of name it takes, the
 * keyword that must come first and the keywords that may follow, down to the constant words a
 * value may be. FindVerb hands out pointers into them, which stay valid for the whole run.
 */
#include "mci/verb_table.h"

#include "console/ascii.h"

namespace velmora::mci {
namespace {

// "wait" may follow every verb; for most it is all that may.
constexpr Keyword kWait{"wait", Field::kWait};
constexpr Keyword kOnlyWait[] = {kWait};

constexpr Keyword kOpenOptions[] = {
    {"alias", Field::kAlias, ValueKind::kText},
    {"type", Field::kType, ValueKind::kText},
    {"shareable", Field::kShareable},
    kWait,
};

constexpr Constant kStatusItems[] = {
    {"length", static_cast<int>(StatusItem::kLength)},
    {"position", static_cast<int>(StatusItem::kPosition)},
    {"mode", static_cast<int>(StatusItem::kMode)},
    {"ready", static_cast<int>(StatusItem::kReady)},
};
// With no words of its own, the item follows the device directly, as in "status song length".
constexpr Keyword kStatusItem{"", Field::kStatusItem, ValueKind::kConstant, kStatusItems};

constexpr Constant kTimeFormats[] = {
    {"milliseconds", static_cast<int>(TimeFormat::kMilliseconds)},
    {"ms", static_cast<int>(TimeFormat::kMilliseconds)},
};
// Unlike the other keywords here, it answers an unknown constant with kBadTimeFormat instead of
// the default kUnrecognizedKeyword.
constexpr Keyword kTimeFormat{"time format", Field::kTimeFormat, ValueKind::kConstant, kTimeFormats, kBadTimeFormat};

constexpr Constant kSeekTargets[] = {
    {"start", static_cast<int>(SeekTarget::kStart)},
    {"end", static_cast<int>(SeekTarget::kEnd)},
};
// Takes both "to start" and "to 1500": a word that is no constant is read as an integer.
constexpr Keyword kSeekTo{"to", Field::kSeekTarget, ValueKind::kConstantOrInteger, kSeekTargets};

constexpr VerbEntry kVerbs[] = {
    {"open", Verb::kOpen, DeviceName::kElement, nullptr, kOpenOptions},
    {"close", Verb::kClose, DeviceName::kAliasOrAll, nullptr, kOnlyWait},
    {"play", Verb::kPlay, DeviceName::kOpenAlias, nullptr, kOnlyWait},
    {"pause", Verb::kPause, DeviceName::kOpenAlias, nullptr, kOnlyWait},
    {"resume", Verb::kResume, DeviceName::kOpenAlias, nullptr, kOnlyWait},
    {"stop", Verb::kStop, DeviceName::kOpenAlias, nullptr, kOnlyWait},
    {"seek", Verb::kSeek, DeviceName::kOpenAlias, &kSeekTo, kOnlyWait},
    {"status", Verb::kStatus, DeviceName::kOpenAlias, &kStatusItem, kOnlyWait},
    {"set", Verb::kSet, DeviceName::kOpenAlias, &kTimeFormat, kOnlyWait},
};

}  // namespace

const VerbEntry* FindVerb(std::string_view word) {
  // The entry must be taken by reference, as a copy would leave the returned pointer dangling.
  for (const auto& entry : kVerbs) {
    if (AsciiEqualsLower(word, entry.name)) return &entry;
  }
  return nullptr;
}

}  // namespace velmora::mci
