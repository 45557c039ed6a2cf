#include "console_line_reader.h"

#include "wide_names.h"

namespace velmora::windows {

std::optional<std::string> ConsoleLineReader::Read() {
  out_.Write(">");
  out_.Flush();
  // One read may hold more than one line: Ctrl+J puts a line feed into the
  // line being edited, and the console hands over both halves at Enter.
  // Each is a line of its own, as it is through a pipe.
  while (pending_.find(L'\n') == std::wstring::npos) {
    wchar_t chunk[1024];
    DWORD read = 0;
    if (!ReadConsoleW(console_, chunk, 1024, &read, nullptr) || read == 0) break;
    pending_.append(chunk, read);
  }
  if (pending_.empty()) return std::nullopt;
  const auto end = pending_.find(L'\n');
  std::wstring line = pending_.substr(0, end);
  pending_.erase(0, end == std::wstring::npos ? pending_.size() : end + 1);
  // Ctrl+Z at the start of a line ends input, as it does for the C runtime.
  if (!line.empty() && line.front() == L'\x1A') return std::nullopt;
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return Names().TakeLine(line);
}

}  // namespace velmora::windows
