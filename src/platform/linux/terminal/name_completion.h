#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::terminal {

// What Tab does to the line being typed: it completes the file or folder name
// before the cursor in the way OPEN reads it. A name holding a blank goes
// between double quotes, and a name completed inside an opening quote gets its
// closing quote; a folder's name ends in a slash, and completion goes on
// inside it.
struct NameCompletion {
  std::size_t word_start = 0;  // where the name begins, in characters
  bool open_quote = false;     // a double quote goes in at word_start
  std::wstring insert;         // goes in at the cursor
  // The names that fit, for the user to choose from, when there are several
  // and nothing more could be added.
  std::vector<std::wstring> choices;
  bool found = false;  // some name fits
};

// Completes the end of `before_cursor`, the line up to the cursor. Characters
// are converted to file names' bytes and back in the calling thread's locale;
// names that are not text in it are left out.
NameCompletion CompleteName(std::wstring_view before_cursor);

}  // namespace velmora::terminal
