#include "process/interrupt_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::process {
namespace {

// The SIGINT handler writes a byte into it: writing is all a signal handler
// may safely do. It never blocks; a full pipe holds enough Ctrl+Cs.
int interrupt_pipe[2] = {-1, -1};

void OnInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void TakeOverInterrupt() {
  struct sigaction action {};
  if (sigaction(SIGINT, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
  if (interrupt_pipe[0] < 0 && ::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

int InterruptFd() { return interrupt_pipe[0]; }

void ForgetInterrupts() {
  if (interrupt_pipe[0] < 0) return;
  char bytes[64];
  while (::read(interrupt_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace velmora::process
