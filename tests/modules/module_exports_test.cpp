// Each module the program loads exports its two C functions and nothing else:
// no C++ name (mangled, _Z...) and nothing its libraries bring along.
#include <gtest/gtest.h>

#include <map>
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

TEST(ModuleExports, OnlyTheInterfaceFunctionsOfItsKind) {
  const std::map<std::string, std::set<std::string>> exports_of_kind = {
      {"decoder", {"velmora_decoder_abi_version", "velmora_get_decoder_module"}},
      {"output", {"velmora_output_abi_version", "velmora_get_output_module"}},
      {"line_editor", {"velmora_line_editor_abi_version", "velmora_get_line_editor_module"}},
  };
  // FILE=KIND, separated by commas; the core modules are always there.
  std::istringstream modules(VELMORA_MODULE_FILES);
  std::string entry;
  int seen = 0;
  while (std::getline(modules, entry, ',')) {
    const auto equals = entry.rfind('=');
    ASSERT_NE(equals, std::string::npos) << entry;
    const std::string file = entry.substr(0, equals);
    const auto kind = exports_of_kind.find(entry.substr(equals + 1));
    ASSERT_NE(kind, exports_of_kind.end()) << entry;
    EXPECT_EQ(ExportedSymbols(file), kind->second) << file;
    ++seen;
  }
  EXPECT_GE(seen, 3) << "the sndfile, mpg123 and pulse modules at least";
}

}  // namespace
}  // namespace velmora::test
