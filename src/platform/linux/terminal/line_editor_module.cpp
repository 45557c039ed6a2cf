/*
 * Reads lines through an editor in a loaded module, reached by a table of C functions. The module
 * calls back to flush the program's output before it prompts; a null reader means no editor can be
 * had.
 */
#include "terminal/line_editor_module.h"

#include "process/module_loader.h"
#include "terminal/line_editor_abi.h"

namespace velmora::terminal {
namespace {

// A line editor that lives in a module, reached through the module's C table.
class ModuleLineReader final : public console::LineReader {
 public:
  // The module keeps the address of `out` as callback context, so `out` must outlive this reader.
  ModuleLineReader(const velmora_line_editor_module& module, console::Output& out)
      : module_(module), editor_(module.create(&ModuleLineReader::FlushOutput, &out)) {}
  ~ModuleLineReader() override {
    if (editor_ != nullptr) module_.destroy(editor_);
  }
  ModuleLineReader(const ModuleLineReader&) = delete;
  ModuleLineReader& operator=(const ModuleLineReader&) = delete;

  bool Usable() const { return editor_ != nullptr; }

  // Needs a non-null editor, which MakeEditorLineReader checks before handing the reader out.
  std::optional<std::string> Read() override {
    char* line = module_.read_line(editor_);
    if (line == nullptr) return std::nullopt;
    std::string text(line);
    module_.free_line(line);
    return text;
  }

 private:
  static void FlushOutput(void* out) { static_cast<console::Output*>(out)->Flush(); }

  const velmora_line_editor_module& module_;
  velmora_line_editor* const editor_;
};

}  // namespace

std::unique_ptr<console::LineReader> MakeEditorLineReader(console::Output& out) {
  // Being static, this keeps a null result too: a failed load is not tried again.
  static const auto* module = process::LoadModule<velmora_line_editor_module>(
      {"velmora-terminal.so", VELMORA_LINE_EDITOR_ABI_VERSION_FUNCTION, VELMORA_LINE_EDITOR_ABI_VERSION,
       VELMORA_LINE_EDITOR_MODULE_FUNCTION});
  if (module == nullptr) return nullptr;
  auto reader = std::make_unique<ModuleLineReader>(*module, out);
  if (!reader->Usable()) return nullptr;
  return reader;
}

}  // namespace velmora::terminal
