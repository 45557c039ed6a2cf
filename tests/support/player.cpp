/*
 * Runs a player as a child process and hands its output to the test, and keeps a test's files in a
 * temporary folder. RunPlayer() builds the command line with PlayerCommand(), passes it to
 * RunProcess(), checks standard error and then evens out the line ends. Environment variables,
 * read at each call, choose the program, its launcher and whether line ends are converted.
 */
#include "player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::test {

std::string Banner() { return "Velmora ver.1.00[build:0100]\nCopyright (C) 2026 The Velmora developers\n\n"; }

std::vector<std::string> PlayerCommand(const char* program_variable, const char* default_program,
                                       const std::vector<std::string>& args) {
  const char* program = std::getenv(program_variable);
  if (program == nullptr) program = default_program;
  std::vector<std::string> argv;
  if (const char* launcher = std::getenv("VELMORA_TEST_LAUNCHER")) {
    // Split at white space without regard to quotes, so a launcher's path must not hold a blank.
    std::istringstream words(launcher);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void CheckPlayerStderr(const std::vector<std::string>& argv, const std::string& err, bool expected) {
  if (expected || err.empty()) return;
  std::string command;
  for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg.substr(0, 200);
  // Records the failure without stopping the test, so RunPlayer() still returns its result.
  ADD_FAILURE() << "The player wrote to standard error: " << command << "\n" << err.substr(0, 4000);
}

ProcessResult RunPlayer(const char* program_variable, const char* default_program, const std::vector<std::string>& args,
                        const std::string& input, ProcessOptions options) {
  options.argv = PlayerCommand(program_variable, default_program, args);
  options.input = input;
  ProcessResult result = RunProcess(options);
  CheckPlayerStderr(options.argv, result.err, options.expect_stderr);
  if (std::getenv("VELMORA_TEST_CRLF") != nullptr) {
    std::string lf;
    for (std::size_t i = 0; i < result.out.size(); ++i) {
      // Only a CR right before an LF goes: "a\r\r\n" becomes "a\r\n", and a lone CR stays.
      if (result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n') continue;
      lf.push_back(result.out[i]);
    }
    result.out = lf;
  }
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp puts the real name over the X's in the string's own buffer, so `pattern` is the
  // folder's path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The owner needs full rights on the folder to empty it, even if a test took them away. Errors
  // are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Replaces a file of that name; folders within `name` must already exist.
std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const {
  const auto file = path_ / name;
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace velmora::test
