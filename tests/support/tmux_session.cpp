/*
 * Runs a program in a detached tmux session and works it from outside. Starting it, sending keys,
 * reading the screen and the final kill-server all go through one helper, which runs a tmux client
 * and returns its standard output. The socket name is what ties these separate clients to the same
 * server. The waits ask again every 50 ms.
 */
#include "tmux_session.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "process.h"
#include "timing.h"

namespace velmora::test {

TmuxSession::TmuxSession(const std::string& command_line, const std::filesystem::path& folder,
                         const std::map<std::string, std::string>& env) {
  static int count = 0;
  // The process id keeps test programs running side by side apart, the counter the sessions within
  // one.
  socket_ = "velmora-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  std::vector<std::string> args = {"new-session", "-d", "-x", "160", "-y", "60", "-c", folder.string()};
  for (const auto& [name, value] : env) args.insert(args.end(), {"-e", name + "=" + value});
  // The shell outlives the program to print its status; the sleep then keeps the screen readable
  // for another minute.
  args.push_back(command_line + "; echo STATUS=$?; sleep 60");
  Tmux(args);
}

TmuxSession::~TmuxSession() { Tmux({"kill-server"}); }

void TmuxSession::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tmux(args);
}

// The whole screen with what scrolled off it, wrapped lines joined.
std::string TmuxSession::Screen() { return Tmux({"capture-pane", "-p", "-J", "-S", "-"}); }

bool TmuxSession::WaitFor(const std::string& text, int times, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Count(Screen(), text) >= times; }, timeout, std::chrono::milliseconds(50));
}

bool TmuxSession::WaitForKeyByKeyInput(std::chrono::milliseconds timeout) {
  std::string tty = Tmux({"display-message", "-p", "#{pane_tty}"});
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  if (tty.empty()) return false;
  return WaitUntil(
      [&] {
        // O_NOCTTY keeps the pane's terminal from becoming the test's own controlling terminal.
        const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        termios mode{};
        // ICANON set means the terminal still gathers whole lines; a failed tcgetattr counts as
        // not ready yet.
        const bool key_by_key = tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
        close(fd);
        return key_by_key;
      },
      timeout, std::chrono::milliseconds(50));
}

int TmuxSession::Count(const std::string& screen, const std::string& text) {
  int count = 0;
  // Moves on by one byte, so overlapping matches count: "aa" is found twice in "aaa".
  for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++count;
  return count;
}

std::string TmuxSession::Tmux(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.argv = {"tmux", "-L", socket_};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.timeout = std::chrono::seconds(10);
  return RunProcess(options).out;
}

}  // namespace velmora::test
