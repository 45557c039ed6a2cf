/*
 * Points standard error at /dev/null on the first call; later calls do nothing.
 */
#include "process/quiet_libraries.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmora::process {

void QuietLibraries() {
  static const bool done = [] {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // When the open fails, standard error stays as it was.
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
    return true;
  }();
  (void)done;
}

}  // namespace velmora::process
