// The line editor module: libedit at the terminal.
#include <histedit.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "terminal/history_file.h"
#include "terminal/line_editor_export.h"
#include "terminal/name_completion.h"
#include "terminal/terminal_locale.h"

namespace velmora::terminal {
namespace {

// Reads lines through libedit: the prompt, cursor keys and editing keys in the
// terminal's own character set, Tab completing file names as OPEN reads them,
// Ctrl+C dropping the line, and the lines of this run and earlier ones under
// Up and Down. `before_read` runs before each prompt, so that what the program
// wrote shows first.
class EditorLineReader final {
 public:
  EditorLineReader(velmora_before_read_function before_read, void* context);
  ~EditorLineReader();
  EditorLineReader(const EditorLineReader&) = delete;
  EditorLineReader& operator=(const EditorLineReader&) = delete;

  static std::unique_ptr<EditorLineReader> Create(velmora_before_read_function before_read, void* context) {
    return std::make_unique<EditorLineReader>(before_read, context);
  }
  std::optional<std::string> Read();

 private:
  static EditorLineReader& Of(EditLine* editor);
  static unsigned char Complete(EditLine* editor, int key);
  static unsigned char Interrupt(EditLine* editor, int key);
  static unsigned char Suspend(EditLine* editor, int key);
  static unsigned char Quit(EditLine* editor, int key);
  void BindSignalKeys();
  void ShowChoices(const std::vector<std::wstring>& choices);

  velmora_before_read_function before_read_;
  void* context_;
  locale_t locale_;
  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
  HistoryFile kept_;
  wchar_t interrupt_key_ = 0;
  bool interrupt_pending_ = false;
  bool interrupted_ = false;
};

const char* Prompt(EditLine*) { return ">"; }

// A control key in the notation libedit binds and a terminal echoes: ^C.
std::string KeyName(wchar_t key) {
  if (key == 0x7f) return "^?";
  if (key < 0x20) return {'^', static_cast<char>(key + '@')};
  return {static_cast<char>(key)};
}

std::string ToBytes(std::wstring_view text) {
  std::string bytes;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (const wchar_t c : text) {
    const std::size_t length = std::wcrtomb(buffer, c, &state);
    if (length != static_cast<std::size_t>(-1)) bytes.append(buffer, length);
  }
  return bytes;
}

int Columns(std::wstring_view text) {
  const int width = ::wcswidth(text.data(), text.size());
  return width >= 0 ? width : static_cast<int>(text.size());
}

}  // namespace

EditorLineReader::EditorLineReader(velmora_before_read_function before_read, void* context)
    : before_read_(before_read), context_(context), locale_(TerminalLocale()), kept_(HistoryFile::DefaultPath()) {
  // libedit learns the character set when it starts, and reads and shows
  // characters in it from then on.
  ThreadLocale in_terminal_locale(locale_);
  editor_ = el_init("velmora", stdin, stdout, stderr);
  history_ = history_init();
  if (editor_ == nullptr || history_ == nullptr) {
    if (editor_ != nullptr) el_end(editor_);
    if (history_ != nullptr) history_end(history_);
    throw std::runtime_error("libedit does not start");
  }
  HistEvent event;
  history(history_, &event, H_SETSIZE, static_cast<int>(HistoryFile::kLimit));
  for (const auto& line : kept_.lines()) history(history_, &event, H_ENTER, line.c_str());

  el_set(editor_, EL_CLIENTDATA, this);
  el_set(editor_, EL_EDITOR, "emacs");
  el_set(editor_, EL_SIGNAL, 1);
  el_set(editor_, EL_PROMPT, Prompt);
  el_set(editor_, EL_HIST, history, history_);
  // Functions are added in wide characters: the narrow call leaks its copies
  // of the names.
  el_wset(editor_, EL_ADDFN, L"velmora-complete", L"Complete a file name as OPEN reads it", Complete);
  el_set(editor_, EL_BIND, "^I", "velmora-complete", nullptr);
  BindSignalKeys();
  // The user's own ~/.editrc has the last word, as in other programs.
  el_source(editor_, nullptr);
}

EditorLineReader::~EditorLineReader() {
  el_end(editor_);
  history_end(history_);
}

// While a line is typed the terminal sends its interrupt, suspend and quit
// keys as they are, and they are handled here: Ctrl+C drops the line instead
// of ending the player, Ctrl+Z and Ctrl+\ do what they always do.
void EditorLineReader::BindSignalKeys() {
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
  el_set(editor_, EL_SETTY, "-d", "-isig", nullptr);
  el_wset(editor_, EL_ADDFN, L"velmora-interrupt", L"Drop the line", Interrupt);
  el_wset(editor_, EL_ADDFN, L"velmora-suspend", L"Suspend the player", Suspend);
  el_wset(editor_, EL_ADDFN, L"velmora-quit", L"Quit the player", Quit);
  const auto bind = [&](cc_t key, const char* function) {
    if (key == _POSIX_VDISABLE) return;
    el_set(editor_, EL_BIND, KeyName(key).c_str(), function, nullptr);
  };
  bind(modes.c_cc[VINTR], "velmora-interrupt");
  bind(modes.c_cc[VSUSP], "velmora-suspend");
  bind(modes.c_cc[VQUIT], "velmora-quit");
  interrupt_key_ = modes.c_cc[VINTR];
}

EditorLineReader& EditorLineReader::Of(EditLine* editor) {
  void* self = nullptr;
  el_get(editor, EL_CLIENTDATA, &self);
  return *static_cast<EditorLineReader*>(self);
}

unsigned char EditorLineReader::Interrupt(EditLine* editor, int key) {
  auto& self = Of(editor);
  if (!self.interrupt_pending_) {
    // To the end of the line first, as a shell does; the key comes round
    // once more to end the read.
    const LineInfoW* line = el_wline(editor);
    el_cursor(editor, static_cast<int>(line->lastchar - line->cursor));
    self.interrupt_pending_ = true;
    const wchar_t again[] = {static_cast<wchar_t>(key), L'\0'};
    el_wpush(editor, again);
    return CC_REFRESH;
  }
  self.interrupt_pending_ = false;
  self.interrupted_ = true;
  return CC_EOF;
}

unsigned char EditorLineReader::Suspend(EditLine*, int) {
  // libedit gives the terminal back before the player stops, and takes it
  // again when it goes on; then the line is shown afresh.
  kill(0, SIGTSTP);
  return CC_REDISPLAY;
}

unsigned char EditorLineReader::Quit(EditLine*, int) {
  kill(0, SIGQUIT);
  return CC_NORM;
}

unsigned char EditorLineReader::Complete(EditLine* editor, int) {
  const LineInfoW* line = el_wline(editor);
  const std::wstring_view before(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer));
  const auto completion = CompleteName(before);
  if (!completion.found) return CC_REFRESH_BEEP;
  if (completion.open_quote) {
    const int back = static_cast<int>(before.size() - completion.word_start);
    el_cursor(editor, -back);
    el_winsertstr(editor, L"\"");
    el_cursor(editor, back);
  }
  if (!completion.insert.empty()) el_winsertstr(editor, completion.insert.c_str());
  if (completion.choices.empty()) return CC_REFRESH;
  Of(editor).ShowChoices(completion.choices);
  return CC_REDISPLAY;
}

// The names to choose from under the line, in columns as ls shows them.
void EditorLineReader::ShowChoices(const std::vector<std::wstring>& choices) {
  winsize size{};
  const int columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  int widest = 0;
  for (const auto& choice : choices) widest = std::max(widest, Columns(choice));
  const int width = widest + 2;
  const std::size_t per_row = static_cast<std::size_t>(std::max(1, columns / width));
  const std::size_t rows = (choices.size() + per_row - 1) / per_row;
  std::string text = "\n";
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t at = row; at < choices.size(); at += rows) {
      text += ToBytes(choices[at]);
      if (at + rows < choices.size()) text.append(static_cast<std::size_t>(width - Columns(choices[at])), ' ');
    }
    text += '\n';
  }
  std::fputs(text.c_str(), stdout);
}

std::optional<std::string> EditorLineReader::Read() {
  ThreadLocale in_terminal_locale(locale_);
  while (true) {
    before_read_(context_);
    interrupt_pending_ = interrupted_ = false;
    int count = 0;
    const char* line = el_gets(editor_, &count);
    if (interrupted_) {
      // The line is dropped and a fresh prompt shown, as in a shell.
      std::fputs((KeyName(interrupt_key_) + "\n").c_str(), stdout);
      continue;
    }
    // Ctrl+D on an empty line, or a terminal gone: the end of input. The
    // shell's prompt that follows starts on a line of its own, not after ours.
    if (line == nullptr || count <= 0) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
      return std::nullopt;
    }
    std::string text(line, static_cast<std::size_t>(count));
    if (text.back() == '\n') text.pop_back();
    if (kept_.Add(text)) {
      HistEvent event;
      history(history_, &event, H_ENTER, text.c_str());
    }
    return text;
  }
}

}  // namespace velmora::terminal

VELMORA_EXPORT_LINE_EDITOR(velmora::terminal::EditorLineReader)
