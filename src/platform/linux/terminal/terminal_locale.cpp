#include "terminal/terminal_locale.h"

#include <langinfo.h>

#include <string_view>

namespace velmora::terminal {
namespace {

locale_t ChooseLocale() {
  if (locale_t named = newlocale(LC_CTYPE_MASK, "", nullptr)) {
    // "C" and "POSIX" know ASCII only, and would drop every other byte typed.
    if (std::string_view(nl_langinfo_l(CODESET, named)) != "ANSI_X3.4-1968") return named;
    freelocale(named);
  }
  return newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
}

}  // namespace

locale_t TerminalLocale() {
  static const locale_t locale = ChooseLocale();
  return locale;
}

}  // namespace velmora::terminal
