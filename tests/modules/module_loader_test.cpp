// The loader takes a module only when it speaks this program's interface
// version and exports both functions; anything else counts as absent, in the
// loader and in the player.
#include "process/module_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/boundary/decoder_abi.h"
#include "player.h"
#include "process.h"

namespace velmora::test {
namespace {

const velmora_decoder_module* LoadDecoderModule(const char* file_name) {
  return process::LoadModule<velmora_decoder_module>(
      {file_name, VELMORA_DECODER_ABI_VERSION_FUNCTION, VELMORA_DECODER_ABI_VERSION, VELMORA_DECODER_MODULE_FUNCTION});
}

TEST(ModuleLoader, TakesOnlyAModuleOfItsVersionWithBothFunctions) {
  struct Case {
    const char* file_name;
    bool taken;
  };
  const Case cases[] = {
      {"velmora-test-decoder.so", true},
      {"velmora-test-decoder-newer.so", false},
      {"velmora-test-decoder-without-version.so", false},
      {"velmora-test-decoder-without-table.so", false},
      // A real module of another kind has neither of a decoder's functions.
      {"velmora-pulse.so", false},
      {"velmora-test-no-such-module.so", false},
  };
  for (const auto& c : cases) {
    const velmora_decoder_module* module = LoadDecoderModule(c.file_name);
    if (!c.taken) {
      EXPECT_EQ(module, nullptr) << c.file_name;
      continue;
    }
    ASSERT_NE(module, nullptr) << c.file_name;
    // The table is the module's own: its decoder answers as that module does.
    velmora_decoder* decoder = module->open("anything", nullptr, 0);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(module->format(decoder).rate, 8000);
    EXPECT_EQ(module->frames(decoder), 8000);
    module->close(decoder);
  }
}

// A copy of the player with a stand-in as its FFmpeg module: a decoder module
// that opens anything, so that OPEN of a file libsndfile cannot read shows
// whether the player took it.
TEST(ModuleLoader, PlayerTreatsAModuleOfAnotherVersionAsAbsent) {
  struct Case {
    const char* stand_in;
    const char* open_answer;
  };
  const Case cases[] = {
      {"velmora-test-decoder.so", ""},
      {"velmora-test-decoder-newer.so", "MCI OPEN ERROR!"},
  };
  const auto beside_tests = process::ModuleFolders().front();
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::copy_file(VELMORA_TEST_PROGRAM, dir.path() / "velmora");
    std::filesystem::copy_file(beside_tests / c.stand_in, dir.path() / "velmora-ffmpeg.so");
    dir.Write("noise.bin", std::string(4096, 'x'));
    ProcessOptions options;
    options.argv = {(dir.path() / "velmora").string()};
    options.input = "open noise.bin\nexit\n";
    options.working_dir = dir.path().string();
    const auto result = RunProcess(options);
    EXPECT_EQ(result.out, Banner() + ">" + c.open_answer + ">") << c.stand_in;
    EXPECT_EQ(result.err, "") << c.stand_in;
    EXPECT_EQ(result.exit_status, 0) << c.stand_in;
  }
}

}  // namespace
}  // namespace velmora::test
