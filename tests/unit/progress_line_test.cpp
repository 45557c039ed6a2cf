#include "terminal/progress_line.h"

#include <gtest/gtest.h>
#include <locale.h>

namespace velmora::terminal {
namespace {

TEST(ClockTime, MinutesOrHours) {
  struct Case {
    long long ms;
    bool hours;
    const char* text;
  };
  const Case cases[] = {
      {0, false, "0:00"},         {999, false, "0:00"},         {59999, false, "0:59"},
      {60000, false, "1:00"},     {3599999, false, "59:59"},    {65000, true, "0:01:05"},
      {3723000, true, "1:02:03"}, {36000000, true, "10:00:00"}, {-5, false, "0:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClockTime(c.ms, c.hours), c.text) << c.ms;
}

TEST(ProgressLine, NameElapsedAndTotalInTheColumnsThereAre) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  const locale_t previous = uselocale(utf8);
  struct Case {
    std::string name;
    long long elapsed, total;
    int columns;
    std::string line;
  };
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9B\xB2.wav";  // 14 columns
  const Case cases[] = {
      {"song.wav", 3200, 10000, 80, "song.wav  0:03 / 0:10"},
      // The blank an unquoted name keeps is not shown.
      {"song.wav ", 3200, 10000, 80, "song.wav  0:03 / 0:10"},
      {"long.flac", 65000, 3723000, 80, "long.flac  0:01:05 / 1:02:03"},
      // Never past the end, even when the position is read late.
      {"song.wav", 10400, 10000, 80, "song.wav  0:10 / 0:10"},
      // Exactly as wide as allowed, then one column less.
      {"/music/song.wav", 0, 10000, 28, "/music/song.wav  0:00 / 0:10"},
      {"/music/song.wav", 0, 10000, 27, "...ic/song.wav  0:00 / 0:10"},
      // Wide characters take two columns each and are cut whole, even if a
      // column stays empty.
      {japanese, 0, 10000, 27, japanese + "  0:00 / 0:10"},
      {japanese, 0, 10000, 25, "...\xE3\x81\xAE\xE6\x9B\xB2.wav  0:00 / 0:10"},
      // Control characters and broken bytes show as "?".
      {"a\x1b[2Jb\xE9.wav", 0, 10000, 80, "a?[2Jb?.wav  0:00 / 0:10"},
      {"song.wav", 0, 10000, 14, "  0:00 / 0:10"},
      {"song.wav", 0, 10000, 12, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLine(c.name, c.elapsed, c.total, c.columns), c.line) << c.name;
  uselocale(previous);
  freelocale(utf8);
}

}  // namespace
}  // namespace velmora::terminal
