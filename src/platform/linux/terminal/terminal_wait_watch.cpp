#include "terminal/terminal_wait_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "audio/engine/waited_play.h"
#include "process/interrupt_signal.h"
#include "process/signal_free_threads.h"
#include "terminal/progress_line.h"
#include "terminal/terminal_locale.h"

namespace velmora::terminal {
namespace {

void Drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

bool TerminalMovesCursor() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int TerminalColumns() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

}  // namespace

TerminalWaitWatch::TerminalWaitWatch(console::Output& out) : out_(out), show_progress_(TerminalMovesCursor()) {
  if (::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) stop_[0] = stop_[1] = -1;
  process::TakeOverInterrupt();
}

TerminalWaitWatch::~TerminalWaitWatch() {
  for (const int fd : stop_) {
    if (fd >= 0) ::close(fd);
  }
}

void TerminalWaitWatch::Begin(std::string_view media_name) {
  if (stop_[0] < 0) return;
  // A Ctrl+C from before the wait is no part of it.
  process::ForgetInterrupts();
  Drain(stop_[0]);
  audio::waited_play::Expect();
  media_name_ = media_name;
  shown_ = interrupted_ = false;
  StopEcho();
  process::SignalFreeThreads signal_free;
  thread_ = std::thread([this] { Watch(); });
}

void TerminalWaitWatch::End() {
  if (!thread_.joinable()) return;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(stop_[1], &byte, 1);
  thread_.join();
  const bool echo_stopped = echoing_.has_value();
  RestoreEcho();
  // The line goes, and with it the ^C the terminal echoed after it. Without
  // cursor movement the ^C stays, on a line of its own: written here when
  // the terminal's echo was off.
  if (show_progress_ && (shown_ || interrupted_)) {
    out_.Write("\r\x1b[K");
  } else if (interrupted_) {
    out_.Write(echo_stopped ? "^C\n" : "\n");
  }
  out_.Flush();
}

// Only a player in the terminal's foreground may change its modes; any
// other would be stopped for trying.
void TerminalWaitWatch::StopEcho() {
  termios modes{};
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &modes) != 0) return;
  if ((modes.c_lflag & ECHO) == 0) return;
  termios quiet = modes;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) echoing_ = modes;
}

void TerminalWaitWatch::RestoreEcho() {
  if (!echoing_) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &*echoing_);
  echoing_.reset();
}

void TerminalWaitWatch::Watch() {
  ThreadLocale in_terminal_locale(TerminalLocale());
  // A play that ends at once (nothing open, or nothing left to play) shows
  // no line at all.
  int timeout_ms = 200;
  while (true) {
    const int interrupt = process::InterruptFd();
    pollfd waits[] = {{stop_[0], POLLIN, 0}, {interrupt, POLLIN, 0}};
    const int ready = ::poll(waits, interrupt >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno != EINTR) return;
    if (waits[0].revents != 0) return;
    if (waits[1].revents != 0) {
      process::ForgetInterrupts();
      if (!interrupted_) audio::waited_play::Pause();
      interrupted_ = true;
    }
    timeout_ms = 1000;
    if (interrupted_ || !show_progress_ || ready != 0) continue;
    // The next time the elapsed seconds change; soon, while the wait has yet
    // to begin.
    timeout_ms = Show() ? static_cast<int>(1000 - shown_ms_ % 1000) + 10 : 200;
  }
}

bool TerminalWaitWatch::Show() {
  // Nothing to show until the playback's wait has begun.
  const auto playback = audio::waited_play::Snapshot();
  if (!playback) return false;
  shown_ms_ = playback->position_ms;
  // The length of a file without one in its header grows as it plays.
  length_ms_ = playback->length_ms;
  // Two columns stay free for the ^C a terminal echoes.
  const auto line = ProgressLine(media_name_, shown_ms_, length_ms_, TerminalColumns() - 3);
  if (shown_ && line == shown_line_) return true;
  out_.Write("\r" + line + "\x1b[K");
  out_.Flush();
  shown_line_ = line;
  shown_ = true;
  return true;
}

}  // namespace velmora::terminal
