#pragma once

#include <locale.h>

namespace velmora::terminal {

// The character set the terminal speaks, as a locale for character
// conversions: the one the locale settings (LC_ALL, LC_CTYPE, LANG) name, where
// the machine has it and it is more than ASCII; otherwise UTF-8, which is what
// a terminal sends when nothing says otherwise. Null when the machine has
// neither. Made once and kept for the run.
locale_t TerminalLocale();

// Runs the calling thread in a locale for as long as it lives; the rest of the
// program, and its other threads, stay in the "C" locale.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale) : previous_(locale != nullptr ? uselocale(locale) : nullptr) {}
  ~ThreadLocale() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t previous_;
};

}  // namespace velmora::terminal
