#include "terminal/wait_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/decimal.h"
#include "media/device.h"
#include "process/signal_free_threads.h"
#include "terminal/progress_line.h"
#include "terminal/terminal_locale.h"

namespace velmora::terminal {
namespace {

// A pipe that the SIGINT handler writes a byte into: writing is all a signal
// handler may safely do. It never blocks; a full pipe holds enough Ctrl+Cs.
int interrupt_pipe[2] = {-1, -1};

void OnInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

void Drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void TakeOverInterrupt() {
  struct sigaction action {};
  if (sigaction(SIGINT, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
  if (interrupt_pipe[0] < 0 && !MakePipe(interrupt_pipe)) return;
  action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool TerminalMovesCursor() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int TerminalColumns() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

long long Status(std::string_view command) {
  media::Reply reply{};
  media::Query(command, reply);
  return console::ParseDecimal(reply.data());
}

}  // namespace

TerminalWaitWatch::TerminalWaitWatch(console::Output& out) : out_(out), show_progress_(TerminalMovesCursor()) {
  MakePipe(stop_);
  TakeOverInterrupt();
}

TerminalWaitWatch::~TerminalWaitWatch() {
  for (const int fd : stop_) {
    if (fd >= 0) ::close(fd);
  }
}

void TerminalWaitWatch::Begin(std::string_view media_name) {
  if (stop_[0] < 0) return;
  // A Ctrl+C from before the wait is no part of it.
  if (interrupt_pipe[0] >= 0) Drain(interrupt_pipe[0]);
  Drain(stop_[0]);
  media_name_ = media_name;
  shown_ = interrupted_ = false;
  process::SignalFreeThreads signal_free;
  thread_ = std::thread([this] { Watch(); });
}

void TerminalWaitWatch::End() {
  if (!thread_.joinable()) return;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(stop_[1], &byte, 1);
  thread_.join();
  // The line goes, and with it the ^C the terminal echoed after it. Without
  // cursor movement the ^C stays, on a line of its own.
  if (show_progress_ && (shown_ || interrupted_)) {
    out_.Write("\r\x1b[K");
  } else if (interrupted_) {
    out_.Write("\n");
  }
  out_.Flush();
}

void TerminalWaitWatch::Watch() {
  ThreadLocale in_terminal_locale(TerminalLocale());
  if (show_progress_) length_ms_ = Status(media::kStatusLength);
  // A play that ends at once (nothing open, or nothing left to play) shows
  // no line at all.
  int timeout_ms = 200;
  while (true) {
    pollfd waits[] = {{stop_[0], POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
    const int ready = ::poll(waits, interrupt_pipe[0] >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno != EINTR) return;
    if (waits[0].revents != 0) return;
    if (waits[1].revents != 0) {
      Drain(interrupt_pipe[0]);
      if (!interrupted_) media::Send(media::kPause);
      interrupted_ = true;
    }
    timeout_ms = 1000;
    if (interrupted_ || !show_progress_ || ready != 0) continue;
    Show();
    // The next time the elapsed seconds change.
    timeout_ms = static_cast<int>(1000 - shown_ms_ % 1000) + 10;
  }
}

void TerminalWaitWatch::Show() {
  shown_ms_ = Status(media::kStatusPosition);
  // Two columns stay free for the ^C a terminal echoes.
  const auto line = ProgressLine(media_name_, shown_ms_, length_ms_, TerminalColumns() - 3);
  if (shown_ && line == shown_line_) return;
  out_.Write("\r" + line + "\x1b[K");
  out_.Flush();
  shown_line_ = line;
  shown_ = true;
}

}  // namespace velmora::terminal
