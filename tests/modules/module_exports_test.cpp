// Each module the program loads exports its two C functions and nothing else:
// no C++ name (mangled, _Z...) and nothing its libraries bring along.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "process.h"

namespace velmora::test {
namespace {

std::set<std::string> ExportedSymbols(const std::string& module) {
  ProcessOptions options;
  options.argv = {"nm", "-D", "--defined-only", "--format=posix", module};
  const auto result = RunProcess(options);
  EXPECT_EQ(result.exit_status, 0) << module << ": " << result.err;
  std::set<std::string> names;
  std::istringstream lines(result.out);
  std::string name;
  std::string rest;
  while (lines >> name && std::getline(lines, rest)) names.insert(name);
  return names;
}

TEST(ModuleExports, OnlyTheInterfaceFunctions) {
  struct Case {
    const char* module;
    std::set<std::string> exports;
  };
  const Case cases[] = {
      {VELMORA_FFMPEG_MODULE, {"velmora_decoder_abi_version", "velmora_get_decoder_module"}},
      {VELMORA_MIDI_MODULE, {"velmora_decoder_abi_version", "velmora_get_decoder_module"}},
      {VELMORA_SDL_MODULE, {"velmora_output_abi_version", "velmora_get_output_module"}},
      {VELMORA_TERMINAL_MODULE, {"velmora_line_editor_abi_version", "velmora_get_line_editor_module"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportedSymbols(c.module), c.exports) << c.module;
  }
}

}  // namespace
}  // namespace velmora::test
