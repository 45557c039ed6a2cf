// The installed player: `cmake --install` into a fresh prefix, the installed
// tree then moved elsewhere, and the program run from there, outside the
// source and build trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "player.h"
#include "process.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

class Installed : public ::testing::Test {
 protected:
  // One install per test program, made on first use and removed at its end.
  struct Install {
    Install() {
      const auto staged = dir.path() / "staged";
      ProcessOptions options;
      options.argv = {VELMORA_CMAKE, "--install", VELMORA_BUILD_DIR, "--prefix", staged.string()};
      const auto result = RunProcess(options);
      if (result.exit_status != 0) {
        failure = "cmake --install failed:\n" + result.out + result.err;
        return;
      }
      // Where it was installed to plays no part: the tree works where it lands.
      prefix = dir.path() / "moved";
      fs::rename(staged, prefix);
    }
    TempDir dir;
    fs::path prefix;
    std::string failure;
  };

  static const Install& TheInstall() {
    static const Install install;
    return install;
  }

  void SetUp() override { ASSERT_EQ(TheInstall().failure, ""); }

  const fs::path& prefix() const { return TheInstall().prefix; }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& input) const {
    ProcessOptions options;
    options.argv = {(prefix() / "bin" / "velmora").string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.input = input;
    options.env = {{"VELMORA_OUTPUT", "silent"}};
    options.working_dir = TheInstall().dir.path().string();
    auto result = RunProcess(options);
    CheckPlayerStderr(options.argv, result.err, false);
    return result;
  }
};

TEST_F(Installed, HoldsTheProgramItsModulesManualPageAndLicenceAndNothingElse) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), prefix()).string());
  }
  std::sort(files.begin(), files.end());
  for (const char* wanted :
       {"bin/velmora", "lib/velmora/velmora-ffmpeg.so", "lib/velmora/velmora-alsa.so",
        "lib/velmora/velmora-terminal.so", "share/doc/velmora/LICENSE", "share/doc/velmora/README.md",
        "share/doc/velmora/copyright", "share/man/man1/velmora.1.gz"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), wanted), files.end()) << wanted << " is not installed";
  }
  // Modules may be added; tests, fuzz targets and test programs never belong.
  const std::regex allowed(
      R"(bin/velmora|lib/velmora/velmora-[a-z0-9]+\.so|share/doc/velmora/(LICENSE|README\.md|copyright)|share/man/man1/velmora\.1\.gz)");
  for (const auto& file : files) EXPECT_TRUE(std::regex_match(file, allowed)) << file << " should not be installed";
}

// FLAC through libsndfile, M4A through the FFmpeg module, both out through the
// silent output: every module the run needs is found in the installed tree.
TEST_F(Installed, PlaysWithTheModulesFoundRelativeToTheProgram) {
  for (const char* name : {"tone.flac", "tone.m4a"}) {
    SCOPED_TRACE(name);
    const auto file = MediaFixtures::Get()[name].string();
    const auto result = Run({file}, "play /w\nexit 7\n");
    EXPECT_EQ(result.out, Banner() + "[Command Line]Open : " + file + "\n>Play - " + file + "\n\n>");
    EXPECT_EQ(result.exit_status, 7);
  }
}

// The FFmpeg module with a library it needs gone, as on a system where the
// recommended packages were left out: the module counts as absent, without a
// word on standard error, and what libsndfile reads still plays.
TEST_F(Installed, AModuleWhoseLibrariesAreMissingCountsAsAbsent) {
  const auto module = prefix() / "lib" / "velmora" / "velmora-ffmpeg.so";
  const auto kept = module.string() + ".kept";
  fs::copy_file(module, kept, fs::copy_options::overwrite_existing);
  std::string bytes = ReadFile(module);
  const auto at = bytes.find("libavformat.so.");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 11, "libavgone00");  // the same length: a library no system has
  std::ofstream(module, std::ios::binary | std::ios::trunc) << bytes;

  const auto m4a = MediaFixtures::Get()["tone.m4a"].string();
  const auto flac = MediaFixtures::Get()["tone.flac"].string();
  const auto result = Run({}, "open \"" + m4a + "\"\nopen \"" + flac + "\"\nplay /w\nexit\n");
  fs::rename(kept, module);
  EXPECT_EQ(result.out, Banner() + ">MCI OPEN ERROR!>>Play - " + flac + "\n\n>");
  EXPECT_EQ(result.exit_status, 0);
}

TEST_F(Installed, ManFindsThePageAndRendersItWithoutWarnings) {
  ProcessOptions options;
  options.argv = {"man", "--warnings", "-M", (prefix() / "share" / "man").string(), "1", "velmora"};
  options.env = {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}};
  const auto result = RunProcess(options);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  for (const char* section : {"SYNOPSIS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"}) {
    EXPECT_NE(result.out.find(section), std::string::npos) << section;
  }
}

}  // namespace
}  // namespace velmora::test
