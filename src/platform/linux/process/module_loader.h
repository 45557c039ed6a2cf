#pragma once

#include <cstdint>
#include <filesystem>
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

// Where modules are looked for, in order: beside the program, then the
// library folder of an install (../lib/velmora from the program's folder).
std::vector<std::filesystem::path> ModuleFolders();

// Loads a module from the first folder that holds a usable copy and returns
// its table of operations. Nothing when no folder does: the file is missing,
// does not load, lacks either function, or was built for another version (a
// copy refused is unloaded again). A module taken stays loaded for the rest
// of the run, since what it makes lives in it.
const void* LoadModule(const ModuleInterface& interface);

}  // namespace velmora::process
