// Command texts read against the verb table, without any device: "music" is
// the only open alias.
#include "mci/parse_command.h"

#include <gtest/gtest.h>

#include "console/ascii.h"

namespace velmora::mci {
namespace {

std::variant<Command, Result> Parse(const std::string& text) {
  return ParseCommand(text, [](std::string_view alias) { return AsciiEqualsLower(alias, "music"); });
}

// Each row pairs a text with the command it must give. Blanks around and between words do not
// count, and verbs and keywords match in any case, but the device name keeps its spelling: "PLAY
// Music  WAIT" gives the device "Music".
TEST(ParseCommand, ReadsEachVerbIntoATypedCommand) {
  // The designated initializers have to follow the order in which Command declares its fields, and
  // a field left out takes its default. Both spellings of the millisecond format give a plain
  // kSet, with nothing in the row to tell them apart. A quoted "wait" still counts as the keyword,
  // and a repeated one is accepted.
  const std::pair<std::string, Command> cases[] = {
      {"play music", {.verb = Verb::kPlay, .device = "music"}},
      {"PLAY Music  WAIT", {.verb = Verb::kPlay, .device = "Music", .wait = true}},
      {"play music wait \"wait\"", {.verb = Verb::kPlay, .device = "music", .wait = true}},
      {"pause music", {.verb = Verb::kPause, .device = "music"}},
      {"Resume music wait", {.verb = Verb::kResume, .device = "music", .wait = true}},
      {"stop music", {.verb = Verb::kStop, .device = "music"}},
      {"close all wait", {.verb = Verb::kClose, .device = "all", .wait = true}},
      // Whether the alias is open is for close to find out.
      {"close other", {.verb = Verb::kClose, .device = "other"}},
      {"  status   music   position  ",
       {.verb = Verb::kStatus, .device = "music", .status_item = StatusItem::kPosition}},
      {"status music LENGTH wait",
       {.verb = Verb::kStatus, .device = "music", .wait = true, .status_item = StatusItem::kLength}},
      {"status music ready", {.verb = Verb::kStatus, .device = "music", .status_item = StatusItem::kReady}},
      {"status music mode", {.verb = Verb::kStatus, .device = "music", .status_item = StatusItem::kMode}},
      {"seek music to START", {.verb = Verb::kSeek, .device = "music", .seek_target = SeekTarget::kStart}},
      {"seek music to end wait",
       {.verb = Verb::kSeek, .device = "music", .wait = true, .seek_target = SeekTarget::kEnd}},
      {"seek music to 1500",
       {.verb = Verb::kSeek, .device = "music", .seek_target = SeekTarget::kMilliseconds, .seek_ms = 1500}},
      // The device refuses a position before the start, not the table.
      {"seek music to -1",
       {.verb = Verb::kSeek, .device = "music", .seek_target = SeekTarget::kMilliseconds, .seek_ms = -1}},
      {"set music time format ms", {.verb = Verb::kSet, .device = "music"}},
      {"SET MUSIC TIME FORMAT MILLISECONDS wait", {.verb = Verb::kSet, .device = "MUSIC", .wait = true}},
      {"open tone.wav", {.verb = Verb::kOpen, .device = "tone.wav"}},
      {"open \"my tone.wav\" alias music", {.verb = Verb::kOpen, .device = "my tone.wav", .alias = "music"}},
      {"open \"say \"hi\".wav\" alias music", {.verb = Verb::kOpen, .device = "say \"hi\".wav", .alias = "music"}},
      {"open \"tone.wav \" alias music", {.verb = Verb::kOpen, .device = "tone.wav ", .alias = "music"}},
      {"open \"\" alias music", {.verb = Verb::kOpen, .device = "", .alias = "music"}},
      {"open \"a\"b\"", {.verb = Verb::kOpen, .device = "a\"b"}},
      // A value is the next word, whatever it is; the last alias counts.
      {"open x.mp3 TYPE mpegvideo shareable alias a alias \"b c\" wait",
       {.verb = Verb::kOpen, .device = "x.mp3", .wait = true, .shareable = true, .alias = "b c", .type = "mpegvideo"}},
      {"open x.wav alias wait", {.verb = Verb::kOpen, .device = "x.wav", .alias = "wait"}},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = Parse(text);
    // This has to stop the test, since std::get<Command> on the next line would throw if the
    // variant held an error. The error is read only when the check has failed, which is when the
    // variant does hold a Result.
    ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << text << " gave " << std::get<Result>(parsed);
    EXPECT_TRUE(std::get<Command>(parsed) == expected) << text;
  }
}

// Many texts here have more than one fault, and the row fixes which one is answered. "play other
// loudly" has a wrong device and an unknown keyword, and the device wins. "jump" alone lacks a
// device, which is answered before the unknown verb.
TEST(ParseCommand, AnswersTheFirstFaultWithItsNumber) {
  // Close skips the alias check, so "close other loudly" fails on its keyword. In "open x.wav type
  // alias music" the type takes "alias" as its value, which leaves "music" as an unknown keyword.
  // A wrong time format is answered before a stray word after it, while a number too large is
  // answered only if no stray word follows.
  const std::pair<std::string, Result> cases[] = {
      // The words.
      {"", kUnrecognizedCommand},
      {"   ", kUnrecognizedCommand},
      {"open \"tone.wav alias music", kNoClosingQuote},
      {"open \"a\"b alias music", kNoClosingQuote},
      {"play", kMissingDeviceName},
      {"jump", kMissingDeviceName},
      // The verb, then the device, before any keyword.
      {"jump music", kUnrecognizedCommand},
      {"play other", kInvalidDeviceName},
      {"play other loudly", kInvalidDeviceName},
      {"status other colour", kInvalidDeviceName},
      {"set other time format frames", kInvalidDeviceName},
      // Keywords: unknown, cut short or missing.
      {"play music loudly", kUnrecognizedKeyword},
      {"stop music wait loudly", kUnrecognizedKeyword},
      {"close other loudly", kUnrecognizedKeyword},
      {"open my tone.wav alias music", kUnrecognizedKeyword},
      {"open x.wav alias", kMissingParameter},
      {"open x.wav type", kMissingParameter},
      {"open x.wav type alias music", kUnrecognizedKeyword},
      {"status music", kMissingParameter},
      {"status music colour", kUnrecognizedKeyword},
      {"status music wait", kUnrecognizedKeyword},
      {"status music length position", kUnrecognizedKeyword},
      {"status music length wait loudly", kUnrecognizedKeyword},
      {"set music", kMissingParameter},
      {"set music speed 2", kUnrecognizedKeyword},
      {"set music time", kMissingParameter},
      {"set music time zone ms", kMissingParameter},
      {"set music time format", kMissingParameter},
      {"set music time format frames", kBadTimeFormat},
      {"set music time format frames loudly", kBadTimeFormat},
      {"set music time format ms loudly", kUnrecognizedKeyword},
      {"seek music", kMissingParameter},
      {"seek music from 0", kUnrecognizedKeyword},
      {"seek music to", kMissingParameter},
      // Numbers are read last.
      {"seek music to 12x", kUnrecognizedKeyword},
      {"seek music to +5", kUnrecognizedKeyword},
      {"seek music to 99999999999999999999999", kOutOfRange},
      {"seek music to 99999999999999999999999 loudly", kUnrecognizedKeyword},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = Parse(text);
    // A text that parses after all holds no Result, so the test ends here rather than let std::get
    // throw.
    ASSERT_TRUE(std::holds_alternative<Result>(parsed)) << text;
    EXPECT_EQ(std::get<Result>(parsed), error) << text;
  }
}

}  // namespace
}  // namespace velmora::mci
