/*
 * Blocks signals in the constructing thread, whose mask new threads inherit, and restores the
 * earlier mask on destruction.
 */
#include "process/signal_free_threads.h"

#include <pthread.h>

#include <initializer_list>

namespace velmora::process {

SignalFreeThreads::SignalFreeThreads() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, &before_);
}

// Must run on the constructing thread: masks are per thread.
SignalFreeThreads::~SignalFreeThreads() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace velmora::process
