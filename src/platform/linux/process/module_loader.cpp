#include "process/module_loader.h"

#include <dlfcn.h>

namespace velmora::process {
namespace {

using VersionFunction = std::uint32_t (*)();

bool Usable(void* module, const ModuleInterface& interface) {
  // The version is asked first: nothing else in a module built for another
  // version may be trusted, not even the shape of its table function.
  const auto version = reinterpret_cast<VersionFunction>(dlsym(module, interface.version_function));
  return version != nullptr && version() == interface.version && dlsym(module, interface.table_function) != nullptr;
}

}  // namespace

std::vector<std::filesystem::path> ModuleFolders() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const auto folder = program.parent_path();
  return {folder, folder / VELMORA_MODULES_FROM_PROGRAM};
}

void* OpenModule(const ModuleInterface& interface) {
  for (const auto& folder : ModuleFolders()) {
    const auto path = folder / interface.file_name;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    if (Usable(module, interface)) return module;
    dlclose(module);
  }
  return nullptr;
}

void* ModuleFunction(void* module, const char* name) { return dlsym(module, name); }

}  // namespace velmora::process
