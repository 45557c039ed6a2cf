#include "console_line_reader.h"

#include "wide_names.h"

namespace velmora::windows {

std::optional<std::string> ConsoleLineReader::Read() {
  out_.Write(">");
  out_.Flush();
  std::wstring line;
  while (line.empty() || line.back() != L'\n') {
    wchar_t chunk[1024];
    DWORD read = 0;
    if (!ReadConsoleW(console_, chunk, 1024, &read, nullptr) || read == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    line.append(chunk, read);
  }
  // Ctrl+Z at the start of a line ends input, as it does for the C runtime.
  if (!line.empty() && line.front() == L'\x1A') return std::nullopt;
  if (!line.empty() && line.back() == L'\n') line.pop_back();
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return Names().TakeLine(line);
}

}  // namespace velmora::windows
