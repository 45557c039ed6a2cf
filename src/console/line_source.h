#pragma once

#include <optional>
#include <string>

namespace velmora::console {

// Where input lines come from: standard input, or a string in tests.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next input line (see InputLine); nothing once no further line can be read.
  virtual std::optional<std::string> ReadLine() = 0;
};

}  // namespace velmora::console
