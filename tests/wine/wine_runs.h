#pragma once

// Running the Windows program under Wine in the tests: through pipes, once
// more where Wine itself crashed (as it may under qemu), and at a console in
// a terminal of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "player.h"
#include "process.h"
#include "tmux_session.h"

namespace velmora::test {

// Lines as the Windows program ends them.
inline std::string Crlf(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Why a run says that Wine itself failed, or nothing when it did not. Only
// the way the process ended and what Wine (or qemu) wrote to standard error
// count; a Windows program that faults ends with a status, not a signal.
inline std::string WineCrash(const ProcessResult& result) {
  if (result.timed_out) return "";
  switch (result.signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGABRT:
    case SIGFPE:
    case SIGTRAP: return std::string("Wine ended by signal ") + strsignal(result.signal);
    default: break;
  }
  for (const char* lost : {"wine client error:", "qemu: uncaught target signal"}) {
    if (result.err.find(lost) != std::string::npos) return "Wine reported: " + result.err.substr(0, 300);
  }
  return "";
}

// Tells the run's log (VELMORA_WINE_RETRY_LOG, which scripts/test shows) and
// the test's output that a run was repeated, and why.
inline void ReportRetry(const std::string& what, const std::string& why) {
  const std::string line = "Wine crashed in \"" + what + "\" (" + why + "); it ran once more";
  std::cout << "[  RETRY   ] " << line << std::endl;
  ::testing::Test::RecordProperty("wine_retry", line);
  if (const char* log = std::getenv("VELMORA_WINE_RETRY_LOG")) {
    std::ofstream(log, std::ios::app) << line << "\n";
  }
}

// Runs the program with `args` and `input` through the launcher, once more
// when Wine crashed the first time, and fails the test when it crashed again
// or the program wrote to standard error (unless options expect it).
inline ProcessResult RunOnWine(const std::string& what, const std::vector<std::string>& args, const std::string& input,
                               ProcessOptions options = {}) {
  options.argv = PlayerCommand("VELMORA_TEST_PROGRAM", "", args);
  options.input = input;
  ProcessResult result = RunProcess(options);
  if (const auto why = WineCrash(result); !why.empty()) {
    ReportRetry(what, why);
    result = RunProcess(options);
    if (const auto again = WineCrash(result); !again.empty()) ADD_FAILURE() << "Wine crashed twice: " << again;
  }
  EXPECT_FALSE(result.timed_out) << what;
  CheckPlayerStderr(options.argv, result.err, options.expect_stderr);
  return result;
}

// The program at a console: Wine in a terminal of its own, as a person at
// Windows' console. The terminal reads and writes UTF-8; LANG, unless `env`
// names another, is C.UTF-8. `args` follow the program on its command line.
class WineConsole {
 public:
  WineConsole(const std::filesystem::path& folder, const std::map<std::string, std::string>& extra_env = {},
              const std::vector<std::string>& args = {}) {
    const char* loader = std::getenv("VELMORA_TEST_LAUNCHER");
    const char* program = std::getenv("VELMORA_TEST_PROGRAM");
    if (loader == nullptr || program == nullptr) throw std::runtime_error("no Windows program to run");
    auto env = extra_env;
    env.emplace("LANG", "C.UTF-8");
    for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "LOCPATH"}) {
      if (const char* value = std::getenv(name)) env.emplace(name, value);
    }
    std::string command = std::string(loader) + " " + program;
    for (const auto& arg : args) command += " " + Quoted(arg);
    // Wine's own reports go to standard error; the screen shows the program.
    session_ = std::make_unique<TmuxSession>(command + " 2>/dev/null", folder, env);
  }
  // Waits until the screen shows `prompt` and Wine's console takes keys.
  // Wine shows what the program wrote before it puts the terminal into
  // raw mode; keys typed in between are cooked by the terminal, which turns
  // Enter into a line feed that the console then takes as Ctrl+J, not Enter.
  bool WaitForPrompt(const std::string& prompt, std::chrono::milliseconds timeout) {
    return session_->WaitFor(prompt, 1, timeout) && session_->WaitForKeyByKeyInput(timeout);
  }
  TmuxSession& operator*() { return *session_; }
  TmuxSession* operator->() { return session_.get(); }

 private:
  // One word for the shell, whatever it holds.
  static std::string Quoted(const std::string& arg) {
    std::string quoted = "'";
    for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  std::unique_ptr<TmuxSession> session_;
};

}  // namespace velmora::test
