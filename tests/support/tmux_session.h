#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

// A program in a terminal of its own: tmux runs it, types into it and reads
// its screen. When the program ends the terminal shows "STATUS=<its status>".
class TmuxSession {
 public:
  TmuxSession(const std::string& command_line, const std::filesystem::path& folder,
              const std::map<std::string, std::string>& env);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys as tmux send-keys names them: text, "Enter", "Tab", "C-d" and so on.
  void Keys(const std::vector<std::string>& keys);
  // What the terminal shows and what scrolled off it, wrapped lines joined.
  std::string Screen();
  // Polls the screen until it shows `text` the given number of times, or the
  // time is up.
  bool WaitFor(const std::string& text, int times = 1, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Polls the terminal until the program in it takes keys one by one (it
  // no longer lets the terminal gather and edit lines), or the time is up.
  bool WaitForKeyByKeyInput(std::chrono::milliseconds timeout);
  static int Count(const std::string& screen, const std::string& text);

 private:
  std::string Tmux(const std::vector<std::string>& args);
  std::string socket_;
};

}  // namespace velmora::test
