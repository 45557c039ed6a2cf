/*
 * Ignores SIGPIPE process-wide, so writing to a closed pipe returns EPIPE instead.
 */
#include "process/broken_pipe.h"

#include <csignal>

namespace velmora::process {

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace velmora::process
