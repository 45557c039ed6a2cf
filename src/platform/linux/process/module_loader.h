#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::process {

// The heavy libraries live in modules of their own, loaded only when they are
// needed, so that the common path never maps them. A module speaks plain C
// only: it exports a function giving the version of the interface it was
// built for, and one giving its table of operations.
struct ModuleInterface {
  const char* file_name;         // such as "velmora-ffmpeg.so"
  const char* version_function;  // returns the module's interface version
  std::uint32_t version;         // the version this program speaks
  const char* table_function;    // returns the module's table of operations
};

// Where modules are looked for, in order: beside the program (a build
// folder), then where an install puts them relative to the program
// (../lib/velmora), so that an installed tree works wherever it is moved.
std::vector<std::filesystem::path> ModuleFolders();

// Opens the module from the first folder that holds a usable copy. Nothing
// when no folder does: the file is missing, does not load, lacks either
// function, or was built for another version (a copy refused is unloaded
// again). A module taken stays loaded for the rest of the run, since what it
// makes lives in it.
void* OpenModule(const ModuleInterface& interface);
// A function of an open module, by name.
void* ModuleFunction(void* module, const char* name);

// Loads a module and returns its table of operations, of the type that its
// table function returns; nothing when the module cannot be had.
template <typename Table>
const Table* LoadModule(const ModuleInterface& interface) {
  void* module = OpenModule(interface);
  if (module == nullptr) return nullptr;
  // Called through its own type, exactly as the module declares it.
  using TableFunction = const Table* (*)();
  return reinterpret_cast<TableFunction>(ModuleFunction(module, interface.table_function))();
}

// LoadModule once for each file: later calls give what the first found, so
// that a missing module is looked for only once. Safe from any thread (an
// open given up by Ctrl+C may still be loading a module when the next begins).
template <typename Table>
const Table* LoadModuleOnce(const ModuleInterface& interface) {
  static std::mutex mutex;
  static std::map<std::string, const Table*> loaded;
  std::lock_guard lock(mutex);
  const auto found = loaded.try_emplace(interface.file_name, nullptr);
  if (found.second) found.first->second = LoadModule<Table>(interface);
  return found.first->second;
}

}  // namespace velmora::process
