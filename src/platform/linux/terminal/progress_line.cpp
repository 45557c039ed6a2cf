#include "terminal/progress_line.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace velmora::terminal {
namespace {

struct Shown {
  std::string bytes;
  int columns;
};

// The name as it shows on the screen, one entry a character.
std::vector<Shown> Characters(std::string_view name) {
  std::vector<Shown> shown;
  std::mbstate_t state{};
  while (!name.empty()) {
    wchar_t c = 0;
    const std::size_t length = std::mbrtowc(&c, name.data(), name.size(), &state);
    const int width = length <= name.size() && length > 0 ? ::wcwidth(c) : -1;
    if (width < 0) {
      // Not a character here, or one that moves the cursor about.
      shown.push_back({"?", 1});
      name.remove_prefix(1);
      state = {};
      continue;
    }
    shown.push_back({std::string(name.substr(0, length)), width});
    name.remove_prefix(length);
  }
  return shown;
}

}  // namespace

std::string ClockTime(std::int64_t ms, bool with_hours) {
  const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
  const auto two = [](std::int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  if (with_hours) return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
  return std::to_string(seconds / 60) + ":" + two(seconds % 60);
}

std::string ProgressLine(std::string_view media_name, std::int64_t elapsed_ms, std::int64_t total_ms, int columns) {
  const bool with_hours = total_ms >= 3600 * 1000;
  std::string times =
      "  " + ClockTime(std::min(elapsed_ms, total_ms), with_hours) + " / " + ClockTime(total_ms, with_hours);
  // An unquoted name keeps the blank that ended it.
  while (!media_name.empty() && media_name.back() == ' ') media_name.remove_suffix(1);
  const auto name = Characters(media_name);

  const int room = columns - static_cast<int>(times.size());
  if (room < 0) return {};
  int width = 0;
  for (const auto& c : name) width += c.columns;
  std::string line;
  auto first = name.begin();
  if (width > room) {
    // The end of a name tells most: keep it, after "...".
    const int kept_room = std::max(0, room - 3);
    line = room >= 3 ? "..." : "";
    while (first != name.end() && width > kept_room) width -= (first++)->columns;
  }
  for (auto c = first; c != name.end(); ++c) line += c->bytes;
  return line + times;
}

}  // namespace velmora::terminal
