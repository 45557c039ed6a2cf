/*
 * Turns a command text into a Command with typed fields, led by the verb table rather than by code
 * for each verb. ParseCommand splits the text, finds the verb's entry and, where the entry needs
 * an open alias, asks is_open. KeywordReader then matches the remaining words against the entry,
 * and Store writes each match into the command. The first error ends the parse, so the order of
 * the steps decides which result a text with two mistakes gets.
 */
#include "mci/parse_command.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "console/ascii.h"
#include "mci/verb_table.h"

namespace velmora::mci {
namespace {

using Words = std::vector<std::string>;

std::variant<Words, Result> SplitWords(std::string_view text) {
  Words words;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    if (text[i] == '"') {
      std::size_t close = i + 1;
      while (true) {
        close = text.find('"', close);
        // Reached also when quotes were found but none stood before a blank or the end: "a"b fails
        // here.
        if (close == std::string_view::npos) return kNoClosingQuote;
        if (close + 1 == text.size() || text[close + 1] == ' ') break;
        ++close;
      }
      words.emplace_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const auto end = std::min(text.find(' ', i), text.size());
      words.emplace_back(text.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

// The constant is cast straight to the field's enum, so the table must hold values of that same
// enum; fields without one ignore it.
void Store(Command& command, Field field, int constant, const std::string& word) {
  switch (field) {
    case Field::kWait: command.wait = true; break;
    case Field::kShareable: command.shareable = true; break;
    case Field::kAlias: command.alias = word; break;
    case Field::kType: command.type = word; break;
    case Field::kStatusItem: command.status_item = static_cast<StatusItem>(constant); break;
    case Field::kSeekTarget: command.seek_target = static_cast<SeekTarget>(constant); break;
    case Field::kTimeFormat: command.time_format = static_cast<TimeFormat>(constant); break;
  }
}

// Reads the keywords after the device into a command.
class KeywordReader {
 public:
  KeywordReader(const Words& words, Command& command) : words_(words), command_(command) {}

  Result Read(const VerbEntry& verb) {
    // The leading keyword has to come first; the options after it may come in any order and may
    // repeat, the last value winning.
    if (verb.leading != nullptr) {
      if (const auto result = ReadKeyword(*verb.leading); result != kOk) return result;
    }
    while (next_ < words_.size()) {
      const auto& word = words_[next_];
      // Options are found by their first word alone, so if two shared it only the earlier one in
      // the table would be reached.
      const auto option = std::find_if(verb.options.begin(), verb.options.end(), [&word](const Keyword& keyword) {
        return AsciiEqualsLower(word, FirstWord(keyword.words));
      });
      if (option == verb.options.end()) return kUnrecognizedKeyword;
      if (const auto result = ReadKeyword(*option); result != kOk) return result;
    }
    return integer_ ? ReadInteger(*integer_) : kOk;
  }

 private:
  static std::string_view FirstWord(std::string_view words) { return words.substr(0, words.find(' ')); }

  Result ReadKeyword(const Keyword& keyword) {
    std::string_view rest = keyword.words;
    for (bool first = true; !rest.empty(); first = false) {
      const auto part = FirstWord(rest);
      // The last word has no blank after it, hence the min: for a keyword "time format", 5
      // characters go first, then 6 rather than 7.
      rest.remove_prefix(std::min(rest.size(), part.size() + 1));
      if (next_ == words_.size()) return kMissingParameter;
      // A keyword whose first word is wrong is no keyword at all; one that
      // starts right and goes wrong is cut short.
      if (!AsciiEqualsLower(words_[next_], part)) return first ? kUnrecognizedKeyword : kMissingParameter;
      ++next_;
    }
    if (keyword.value == ValueKind::kNone) {
      Store(command_, keyword.field, 0, {});
      return kOk;
    }
    if (next_ == words_.size()) return kMissingParameter;
    const auto& value = words_[next_++];
    if (keyword.value == ValueKind::kText) {
      Store(command_, keyword.field, 0, value);
      return kOk;
    }
    for (const auto& constant : keyword.constants) {
      if (AsciiEqualsLower(value, constant.word)) {
        Store(command_, keyword.field, constant.value, value);
        return kOk;
      }
    }
    // A word outside the list gets the result the table names for this keyword, so keywords can
    // differ in the error they report.
    if (keyword.value != ValueKind::kConstantOrInteger) return keyword.unknown_constant;
    // Numbers are read once every keyword has matched.
    integer_ = &value;
    return kOk;
  }

  // The only number a command holds is a seek position.
  Result ReadInteger(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) return kOutOfRange;
    if (error != std::errc() || end != text.data() + text.size()) return kUnrecognizedKeyword;
    command_.seek_target = SeekTarget::kMilliseconds;
    command_.seek_ms = value;
    return kOk;
  }

  const Words& words_;
  Command& command_;
  std::size_t next_ = 2;  // after the verb and the device
  // Points into words_, so the words must outlive the reader; null while no number was given.
  const std::string* integer_ = nullptr;
};

}  // namespace

std::variant<Command, Result> ParseCommand(std::string_view text, const IsOpen& is_open) {
  auto split = SplitWords(text);
  if (const auto* error = std::get_if<Result>(&split)) return *error;
  const auto& words = std::get<Words>(split);
  if (words.empty()) return kUnrecognizedCommand;
  if (words.size() < 2) return kMissingDeviceName;
  const VerbEntry* verb = FindVerb(words[0]);
  if (verb == nullptr) return kUnrecognizedCommand;
  // Asked before the keywords are read, so an alias that is not open is reported ahead of a bad
  // keyword.
  if (verb->device == DeviceName::kOpenAlias && !is_open(words[1])) return kInvalidDeviceName;

  Command command;
  command.verb = verb->verb;
  command.device = words[1];
  if (const auto result = KeywordReader(words, command).Read(*verb); result != kOk) return result;
  return command;
}

}  // namespace velmora::mci
