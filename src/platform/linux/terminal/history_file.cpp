#include "terminal/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace velmora::terminal {
namespace {

// Only the end of a larger file is read: the last thousand lines of anything
// typed by hand fit many times over.
constexpr off_t kTailBytes = 8 << 20;

// Opens a regular file only. Nothing opened blocks, not even a FIFO put
// where the history should be.
int OpenRegular(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

// Makes the folder and any missing parents, private to the user.
bool MakeFolders(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  const auto parent = folder.parent_path();
  if (parent != folder && !MakeFolders(parent)) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::filesystem::path HistoryFile::DefaultPath() {
  // Relative folders in these variables are to be ignored.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "velmora" / "history";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "state" / "velmora" / "history";
  }
  return {};
}

HistoryFile::HistoryFile(std::filesystem::path path) : path_(std::move(path)) {
  if (!path_.empty()) Load();
}

bool HistoryFile::Keeps(const std::string& line) const {
  return !line.empty() && line.find('\n') == std::string::npos && (lines_.empty() || lines_.back() != line);
}

bool HistoryFile::Add(const std::string& line) {
  if (!Keeps(line)) return false;
  lines_.push_back(line);
  if (lines_.size() > kLimit) {
    lines_.pop_front();
    if (!path_.empty()) Rewrite();
  } else if (!path_.empty()) {
    Append(line);
  }
  return true;
}

void HistoryFile::Load() {
  const int fd = OpenRegular(path_, O_RDONLY);
  if (fd < 0) return;
  std::string text;
  const off_t size = lseek(fd, 0, SEEK_END);
  const off_t start = size > kTailBytes ? size - kTailBytes : 0;
  if (size > 0 && lseek(fd, start, SEEK_SET) == start) {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // A line cut by the start of the tail is not a line.
  std::size_t at = 0;
  if (start > 0) {
    at = text.find('\n');
    at = at == std::string::npos ? text.size() : at + 1;
  }
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (Keeps(line)) lines_.push_back(std::move(line));
    if (lines_.size() > kLimit) lines_.pop_front();
    at = end + 1;
  }
}

void HistoryFile::Append(const std::string& line) {
  if (!MakeFolders(path_.parent_path())) return;
  const int fd = OpenRegular(path_, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return;
  WriteAll(fd, line + '\n');
  ::close(fd);
}

void HistoryFile::Rewrite() {
  if (!MakeFolders(path_.parent_path())) return;
  // Written aside and renamed over the old file, so that a run that ends half
  // way through loses nothing.
  auto fresh = path_;
  fresh += "." + std::to_string(getpid()) + ".new";
  const int fd = OpenRegular(fresh, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  std::string text;
  for (const auto& line : lines_) text += line + '\n';
  const bool written = WriteAll(fd, text);
  ::close(fd);
  if (!written || ::rename(fresh.c_str(), path_.c_str()) != 0) ::unlink(fresh.c_str());
}

}  // namespace velmora::terminal
