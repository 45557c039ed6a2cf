#pragma once

// The C boundary of a line editor module: the program sees the editor as an
// opaque handle and a line as a C string that the module frees, and nothing
// thrown in the module leaves it. A module writes one class, keeps it to
// itself, and exports it with VELMORA_EXPORT_LINE_EDITOR(Class). The class has:
//
//   static std::unique_ptr<Class> Create(velmora_before_read_function before_read, void* context);
//   std::optional<std::string> Read();   // nothing once input has ended
//
// with the meanings that line_editor_abi.h gives the table's functions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "terminal/line_editor_abi.h"

namespace velmora::terminal {

template <class Editor>
class LineEditorExport {
 private:
  static Editor* Of(velmora_line_editor* editor) { return reinterpret_cast<Editor*>(editor); }

  static velmora_line_editor* Create(velmora_before_read_function before_read, void* context) {
    try {
      return reinterpret_cast<velmora_line_editor*>(Editor::Create(before_read, context).release());
    } catch (...) {
      return nullptr;
    }
  }
  static void Destroy(velmora_line_editor* editor) { delete Of(editor); }
  static char* ReadLine(velmora_line_editor* editor) {
    try {
      const std::optional<std::string> line = Of(editor)->Read();
      if (!line) return nullptr;
      return strdup(line->c_str());
    } catch (...) {
      return nullptr;
    }
  }
  static void FreeLine(char* line) { std::free(line); }

 public:
  static constexpr velmora_line_editor_module kModule = {Create, Destroy, ReadLine, FreeLine};
};

}  // namespace velmora::terminal

// Defines the module's two exported functions for its editor class.
#define VELMORA_EXPORT_LINE_EDITOR(Class)                                                                    \
  extern "C" std::uint32_t velmora_line_editor_abi_version(void) { return VELMORA_LINE_EDITOR_ABI_VERSION; } \
  extern "C" const velmora_line_editor_module* velmora_get_line_editor_module(void) {                        \
    return &::velmora::terminal::LineEditorExport<Class>::kModule;                                           \
  }
