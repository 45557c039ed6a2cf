#include "wide_names.h"

#include <algorithm>

#include "code_pages.h"
#include "media/mci_text.h"
#include "platform/platform_api.h"

namespace velmora::windows {
namespace {

// The open command text around a name: what comes before it and after it.
struct OpenCommandFrame {
  std::string before, after;
};

const OpenCommandFrame& Frame() {
  static const OpenCommandFrame frame = [] {
    const std::string marked = media::OpenCommandText(std::string_view("\0", 1));
    const auto at = marked.find('\0');
    return OpenCommandFrame{marked.substr(0, at), marked.substr(at + 1)};
  }();
  return frame;
}

// The short (8.3) form of a path, where the file system keeps one that
// differs from the path.
std::optional<std::wstring> ShortForm(const std::wstring& path) {
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring short_form(size, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), short_form.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  short_form.resize(length);
  if (short_form == path) return std::nullopt;
  return short_form;
}

}  // namespace

bool AnsiSpells(std::wstring_view text) {
  if (text.empty()) return true;
  // A UTF-8 ANSI code page spells everything, and takes no question about it.
  if (GetACP() == CP_UTF8) return true;
  const int size = static_cast<int>(text.size());
  BOOL used_default = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, bytes.data(), length, nullptr,
                          &used_default) <= 0) {
    return false;
  }
  return !used_default;
}

std::string WideNames::TakeLine(std::wstring_view line) {
  Forget();
  std::string bytes = FromWide(line, CP_ACP);
  if (!AnsiSpells(line)) Keep(line, bytes);
  return bytes;
}

void WideNames::TakeArgument(std::string_view bytes, std::wstring_view text) {
  Forget();
  if (AnsiSpells(text)) return;
  const std::string spelled = FromWide(text, CP_ACP);
  // The C runtime and the shell split a command line alike but for rare uses
  // of quotes and backslashes; where they did not, the bytes are another
  // argument than the text.
  if (spelled == bytes) Keep(text, spelled);
}

void WideNames::Forget() {
  text_.clear();
  bytes_.clear();
  pieces_.clear();
  next_ = 0;
  tested_.reset();
}

void WideNames::Keep(std::wstring_view text, const std::string& bytes) {
  std::vector<Piece> pieces;
  std::string joined;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    if (IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() && IS_LOW_SURROGATE(text[at + 1])) length = 2;
    const std::wstring_view character = text.substr(at, length);
    const std::string spelled = FromWide(character, CP_ACP);
    pieces.push_back({at, at + length, joined.size(), joined.size() + spelled.size(), AnsiSpells(character)});
    joined += spelled;
    at += length;
  }
  // The pieces must add up to the bytes the player has, or no piece of them
  // can be told by its bytes.
  if (joined != bytes) return;
  text_.assign(text);
  bytes_ = bytes;
  pieces_ = std::move(pieces);
  next_ = 0;
}

std::optional<std::wstring> WideNames::Find(std::string_view bytes) {
  if (pieces_.empty() || bytes.empty()) return std::nullopt;
  for (auto at = bytes_.find(bytes, next_); at != std::string::npos; at = bytes_.find(bytes, at + 1)) {
    const auto end = at + bytes.size();
    const auto first = std::lower_bound(pieces_.begin(), pieces_.end(), at,
                                        [](const Piece& piece, std::size_t byte) { return piece.byte_begin < byte; });
    if (first == pieces_.end() || first->byte_begin != at) continue;
    const auto last = std::lower_bound(first, pieces_.end(), end,
                                       [](const Piece& piece, std::size_t byte) { return piece.byte_end < byte; });
    if (last == pieces_.end() || last->byte_end != end) continue;
    next_ = end;
    if (std::all_of(first, last + 1, [](const Piece& piece) { return piece.spelled; })) return std::nullopt;
    return text_.substr(first->wide_begin, last->wide_end - first->wide_begin);
  }
  return std::nullopt;
}

BOOL WideNames::FileExists(const char* path) {
  tested_.reset();
  if (auto text = Find(path)) {
    tested_ = Name{path, std::move(*text)};
    return PathFileExistsW(tested_->text.c_str());
  }
  return PathFileExistsA(path);
}

MCIERROR WideNames::SendString(const char* command, char* reply, UINT reply_size, HWND callback) {
  const std::string_view text(command);
  const OpenCommandFrame& frame = Frame();
  // The open command carries no reply.
  if (tested_ && reply == nullptr && text == media::OpenCommandText(tested_->bytes)) {
    opened_ = tested_;
    const auto open = [&](const std::wstring& path) {
      const std::wstring wide = ToWide(frame.before, CP_ACP) + path + ToWide(frame.after, CP_ACP);
      return mciSendStringW(wide.c_str(), nullptr, 0, callback);
    };
    const MCIERROR result = open(tested_->text);
    if (result == 0) return result;
    // A device that reaches its files through the ANSI calls cannot find a
    // name they cannot spell (Wine's for WAV files is one); it finds the
    // file by its short form, where the file system keeps one.
    const auto short_form = ShortForm(tested_->text);
    if (short_form && open(*short_form) == 0) return 0;
    return result;
  }
  if (text.starts_with(frame.before)) opened_.reset();
  return mciSendStringA(command, reply, reply_size, callback);
}

std::optional<std::wstring> WideNames::OpenedName(std::string_view bytes) const {
  if (opened_ && opened_->bytes == bytes) return opened_->text;
  return std::nullopt;
}

WideNames& Names() {
  static WideNames names;
  return names;
}

}  // namespace velmora::windows

namespace velmora::platform {

MCIERROR SendMediaString(const char* command, char* reply, UINT reply_size, HWND callback) {
  return windows::Names().SendString(command, reply, reply_size, callback);
}

BOOL FileExists(const char* path) { return windows::Names().FileExists(path); }

}  // namespace velmora::platform
