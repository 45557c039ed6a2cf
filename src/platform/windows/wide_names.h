#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::windows {

// The player works in bytes of the ANSI code page, and a name in characters
// that code page cannot spell (Japanese on a Western system, an emoji on any)
// reaches it as those bytes, its default character in place of each. Such a
// name still opens: the text it came in (the launch argument, a typed line)
// is kept here beside its bytes, and the existence test and the open command
// that carry a piece of it go to the wide calls with the characters it had.
// Every other text takes the ANSI calls as it is.
//
// The player runs on one thread, and so does everything here.
class WideNames {
 public:
  // A typed line: returns its bytes in the ANSI code page, as the player has
  // always read it, and keeps the line when it holds a character that code
  // page cannot spell.
  std::string TakeLine(std::wstring_view line);
  // The launch argument, as the C runtime gave it (bytes) and as the command
  // line holds it; kept when the two are the same argument.
  void TakeArgument(std::string_view bytes, std::wstring_view text);
  // A line that came as bytes (through a pipe, from a file): whatever was
  // kept before is done with.
  void Forget();

  // PathFileExistsA, or PathFileExistsW for a piece of the kept text that
  // holds a character the ANSI code page cannot spell.
  BOOL FileExists(const char* path);
  // mciSendStringA, or mciSendStringW for the open command of the name that
  // the last existence test found in the kept text.
  MCIERROR SendString(const char* command, char* reply, UINT reply_size, HWND callback);

  // The name as it was given, where these bytes are those of the name last
  // opened through the wide call.
  std::optional<std::wstring> OpenedName(std::string_view bytes) const;

 private:
  // One character of the kept text (a surrogate pair is one) and the bytes
  // it became.
  struct Piece {
    std::size_t wide_begin, wide_end;
    std::size_t byte_begin, byte_end;
    bool spelled;
  };
  struct Name {
    std::string bytes;
    std::wstring text;
  };

  void Keep(std::wstring_view text, const std::string& bytes);
  std::optional<std::wstring> Find(std::string_view bytes);

  std::wstring text_;
  std::string bytes_;
  std::vector<Piece> pieces_;
  // Where the search for the next name begins: the player tests the pieces
  // of a line in order, so two names with the same bytes are told apart.
  std::size_t next_ = 0;
  std::optional<Name> tested_;
  std::optional<Name> opened_;
};

// The one the program uses.
WideNames& Names();

// True when the ANSI code page spells every character of the text.
bool AnsiSpells(std::wstring_view text);

}  // namespace velmora::windows
