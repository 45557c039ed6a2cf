#pragma once

#include <histedit.h>

#include <optional>
#include <string>

#include "console/line_reader.h"
#include "terminal/history_file.h"
#include "terminal/line_editor_abi.h"
#include "terminal/terminal_locale.h"

namespace velmora::terminal {

// Reads lines through libedit: the prompt, cursor keys and editing keys in the
// terminal's own character set, Tab completing file names as OPEN reads them,
// Ctrl+C dropping the line, and the lines of this run and earlier ones under
// Up and Down. `before_read` runs before each prompt, so that what the program
// wrote shows first.
class EditorLineReader final : public console::LineReader {
 public:
  EditorLineReader(velmora_before_read_function before_read, void* context);
  ~EditorLineReader() override;
  EditorLineReader(const EditorLineReader&) = delete;
  EditorLineReader& operator=(const EditorLineReader&) = delete;

  std::optional<std::string> Read() override;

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

}  // namespace velmora::terminal
