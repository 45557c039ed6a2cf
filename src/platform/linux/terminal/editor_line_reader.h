#pragma once

#include <optional>
#include <string>

#include "console/line_reader.h"
#include "terminal/line_editor_abi.h"

namespace velmora::terminal {

// Reads lines through libedit: the prompt, cursor keys and editing keys, the
// lines of this run under Up and Down, and Tab completing file names. The
// history stays in memory. `before_read` runs before each prompt, so that
// what the program wrote shows first.
class EditorLineReader final : public console::LineReader {
 public:
  EditorLineReader(velmora_before_read_function before_read, void* context);
  std::optional<std::string> Read() override;

 private:
  velmora_before_read_function before_read_;
  void* context_;
};

}  // namespace velmora::terminal
