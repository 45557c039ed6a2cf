/*
 * Converts between code page bytes and UTF-16 by calling the Windows function twice: once to
 * measure, once to fill a string of exactly that size.
 */
#include "code_pages.h"

#include <windows.h>

namespace velmora::windows {

std::wstring ToWide(std::string_view bytes, unsigned code_page) {
  // The call rejects a zero size, so empty text returns here.
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, text.data(), length);
  return text;
}

std::string FromWide(std::wstring_view text, unsigned code_page) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Both default-character arguments stay null, as CP_UTF8 requires.
  const int length = WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace velmora::windows
