#pragma once

#include <string_view>

namespace velmora::console {

// Where the player's bytes go: standard output, or a string in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
  // Hands on what was written, so that the reader sees it now.
  virtual void Flush() = 0;
};

}  // namespace velmora::console
