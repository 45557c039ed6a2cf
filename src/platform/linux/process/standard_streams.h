#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/byte_sink.h"
#include "console/line_source.h"

namespace velmora::process {

// Standard output and input for the console, through the C library's own
// streams, which the terminal's line editor writes through too. Bytes pass as
// they are; a failed write (a reader that went away) is passed over.
class StandardOutput final : public console::ByteSink {
 public:
  void Write(std::string_view bytes) override;
  void Flush() override;
};

class StandardInput final : public console::LineSource {
 public:
  StandardInput() = default;
  ~StandardInput() override;
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;
  std::optional<std::string> ReadLine() override;

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace velmora::process
