#include "process/module_loader.h"

#include <dlfcn.h>

namespace velmora::process {
namespace {

using VersionFunction = std::uint32_t (*)();
using TableFunction = const void* (*)();

const void* TakeTable(void* module, const ModuleInterface& interface) {
  // The version is asked first: nothing else in a module built for another
  // version may be trusted, not even the shape of its table function.
  const auto version = reinterpret_cast<VersionFunction>(dlsym(module, interface.version_function));
  if (version == nullptr || version() != interface.version) return nullptr;
  const auto table = reinterpret_cast<TableFunction>(dlsym(module, interface.table_function));
  return table != nullptr ? table() : nullptr;
}

}  // namespace

std::vector<std::filesystem::path> ModuleFolders() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const auto folder = program.parent_path();
  return {folder, folder / ".." / "lib" / "velmora"};
}

const void* LoadModule(const ModuleInterface& interface) {
  for (const auto& folder : ModuleFolders()) {
    const auto path = folder / interface.file_name;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    if (const void* table = TakeTable(module, interface)) return table;
    dlclose(module);
  }
  return nullptr;
}

}  // namespace velmora::process
