#pragma once

#include <signal.h>

namespace velmora::process {

// Threads started while one of these lives keep the signals sent to the
// whole process (Ctrl+C, Ctrl+Z, a resized window, SIGTERM and the like)
// blocked, so that those reach the main thread alone. Handlers may then rely
// on running there: libedit's, for one, reads state that only the main
// thread sets up. Faults raised by an instruction (SIGSEGV and its kin) stay
// open in every thread.
class SignalFreeThreads {
 public:
  SignalFreeThreads();
  ~SignalFreeThreads();
  SignalFreeThreads(const SignalFreeThreads&) = delete;
  SignalFreeThreads& operator=(const SignalFreeThreads&) = delete;

 private:
  sigset_t before_;
};

}  // namespace velmora::process
