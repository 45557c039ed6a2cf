#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "console/line_reader.h"
#include "console/output.h"

namespace velmora::windows {

// Reads typed lines from a console as UTF-16 and hands them on in the
// system's ANSI code page, which the ...A functions that open media expect,
// so that a name typed as it shows opens whatever the console's own input
// code page; a line with characters that code page cannot spell is kept
// whole beside its bytes (WideNames), so that a name in it opens too.
// Editing and recalling lines stay the console's.
class ConsoleLineReader final : public console::LineReader {
 public:
  ConsoleLineReader(HANDLE console, console::Output& out) : console_(console), out_(out) {}
  std::optional<std::string> Read() override;

 private:
  HANDLE console_;
  console::Output& out_;
  std::wstring pending_;  // what a read brought beyond its first line
};

}  // namespace velmora::windows
