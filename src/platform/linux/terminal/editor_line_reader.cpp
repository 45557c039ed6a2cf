#include "terminal/editor_line_reader.h"

#include <editline/readline.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace velmora::terminal {
namespace {

// File and folder names, a folder's with its slash, as a shell shows them.
char* NextName(const char* text, int state) {
  char* name = rl_filename_completion_function(text, state);
  struct stat info {};
  if (name == nullptr || stat(name, &info) != 0 || !S_ISDIR(info.st_mode)) return name;
  const std::size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '/') return name;
  auto* folder = static_cast<char*>(std::realloc(name, length + 2));
  if (folder == nullptr) return name;
  folder[length] = '/';
  folder[length + 1] = '\0';
  return folder;
}

char** CompleteNames(const char* text, int, int) {
  char** matches = rl_completion_matches(text, NextName);
  // A lone folder goes on inside it; a lone file is followed by a blank. The
  // list holds what replaces the text, then each match.
  const bool lone = matches != nullptr && matches[0] != nullptr && matches[1] != nullptr && matches[2] == nullptr;
  const bool lone_folder = lone && std::strlen(matches[0]) > 0 && matches[0][std::strlen(matches[0]) - 1] == '/';
  rl_completion_append_character = lone_folder ? '\0' : ' ';
  return matches;
}

}  // namespace

EditorLineReader::EditorLineReader(velmora_before_read_function before_read, void* context)
    : before_read_(before_read), context_(context) {
  using_history();
  rl_attempted_completion_function = CompleteNames;
}

std::optional<std::string> EditorLineReader::Read() {
  before_read_(context_);
  char* line = readline(">");
  // Ctrl+D on an empty line: the end of input.
  if (line == nullptr) return std::nullopt;
  std::string text(line);
  std::free(line);
  if (!text.empty()) add_history(text.c_str());
  return text;
}

}  // namespace velmora::terminal

// The module's C boundary: an editor is an opaque handle to the program, a
// line a C string the module frees, and nothing thrown here leaves the module.
namespace {

using velmora::terminal::EditorLineReader;

EditorLineReader* Unwrap(velmora_line_editor* editor) { return reinterpret_cast<EditorLineReader*>(editor); }

velmora_line_editor* CreateEditor(velmora_before_read_function before_read, void* context) {
  try {
    return reinterpret_cast<velmora_line_editor*>(new EditorLineReader(before_read, context));
  } catch (...) {
    return nullptr;
  }
}

void DestroyEditor(velmora_line_editor* editor) { delete Unwrap(editor); }

char* ReadLine(velmora_line_editor* editor) {
  try {
    const auto line = Unwrap(editor)->Read();
    if (!line) return nullptr;
    return strdup(line->c_str());
  } catch (...) {
    return nullptr;
  }
}

void FreeLine(char* line) { std::free(line); }

constexpr velmora_line_editor_module kModule = {CreateEditor, DestroyEditor, ReadLine, FreeLine};

}  // namespace

extern "C" std::uint32_t velmora_line_editor_abi_version(void) { return VELMORA_LINE_EDITOR_ABI_VERSION; }
extern "C" const velmora_line_editor_module* velmora_get_line_editor_module(void) { return &kModule; }
