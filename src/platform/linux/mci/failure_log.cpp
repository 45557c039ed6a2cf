#include "mci/failure_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace velmora::mci {

void LogFailure(std::string_view command, std::string_view file, std::string_view reason) {
  const char* path = std::getenv("VELMORA_LOG");
  if (path == nullptr || *path == '\0') return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char millis[24] = {};
  std::snprintf(millis, sizeof millis, ".%03ld", now.tv_nsec / 1000000);
  std::string line = std::string(stamp) + millis + " " + std::string(command);
  if (!file.empty()) line += " \"" + std::string(file) + "\"";
  line += ": " + std::string(reason.empty() ? "no reason was given" : reason);
  // One line, one line only, whatever the reason held.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  // Appended in one write, so that players sharing the file do not mix lines.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace velmora::mci
