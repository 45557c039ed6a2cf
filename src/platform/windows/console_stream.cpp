#include "console_stream.h"

#include <algorithm>

#include "code_pages.h"

namespace velmora::windows {
namespace {

// Where the text may be cut without splitting a UTF-8 sequence: before an
// incomplete sequence at its end, else at its end.
std::size_t CompleteLength(const std::string& text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if (byte < 0x80) return size;
    if (byte >= 0xC0) {
      const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return back < needed ? size - back : size;
    }
  }
  return size;
}

}  // namespace

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_.push_back(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

std::streamsize ConsoleBuffer::xsputn(const char* bytes, std::streamsize count) {
  pending_.append(bytes, static_cast<std::size_t>(count));
  return count;
}

int ConsoleBuffer::sync() {
  const std::size_t complete = CompleteLength(pending_);
  const std::wstring text = ToWide(std::string_view(pending_).substr(0, complete), CP_UTF8);
  pending_.erase(0, complete);
  // A console that went away takes nothing; the player goes on regardless.
  for (std::size_t done = 0; done < text.size();) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
    if (!WriteConsoleW(console_, text.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  return 0;
}

}  // namespace velmora::windows
