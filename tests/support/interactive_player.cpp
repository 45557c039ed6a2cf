/*
 * Drives a child process through its pipes: Send writes a line, and ReadUntil and Finish collect
 * the answers through ReadSome, which polls standard output, standard error and the process's end
 * together. Standard error gathers in err_ along the way and is checked once, by Finish or else by
 * the destructor. Finish closes the input, so a Send has to come before it. CpuTicks and Status
 * read /proc instead and need the process to be there still.
 */
#include "interactive_player.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "player.h"
#include "timing.h"

namespace velmora::test {
namespace {

ProcessOptions WithArgs(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& working_dir) {
  ProcessOptions options;
  options.argv = args;
  options.env = env;
  options.working_dir = working_dir;
  return options;
}

// An empty ending matches at once, so ReadUntil("") returns without reading.
bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

InteractivePlayer::InteractivePlayer(const ProcessOptions& options) : options_(options), child_(options) {}

InteractivePlayer::InteractivePlayer(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env, const std::string& working_dir)
    : InteractivePlayer(WithArgs(args, env, working_dir)) {}

InteractivePlayer::~InteractivePlayer() {
  // WaitForEnd leaves standard error unchecked, so a player that Finish was never called on gets
  // its check here.
  if (!stderr_checked_) {
    std::string ignored;
    child_.ReadAvailable(ignored, err_);
    CheckStderr();
  }
}

void InteractivePlayer::Send(const std::string& line) {
  const std::string bytes = line + "\n";
  if (child_.in() < 0 || write(child_.in(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("writing to the player failed");
  }
}

bool InteractivePlayer::ReadSome(std::string& out, Clock::time_point deadline) {
  if (child_.out() < 0) return false;
  std::vector<pollfd> fds = {{child_.out(), POLLIN, 0}, {child_.exited(), POLLIN, 0}};
  if (child_.err() >= 0) fds.push_back({child_.err(), POLLIN, 0});
  const int left = MillisecondsLeft(deadline);
  if (left <= 0) return false;
  const int ready = poll(fds.data(), fds.size(), left);
  // A signal that interrupts poll is no end: true makes the caller try again with the time that is
  // left.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  if (fds[1].revents != 0) {  // ended: what it wrote is all in the pipes
    child_.ReadAvailable(out, err_);
    return false;
  }
  // A closed pipe may show only POLLHUP, so any event leads to a read, not POLLIN alone.
  for (const auto& p : fds) {
    if (p.revents != 0) child_.ReadOnce(p.fd, out, err_);
  }
  return child_.out() >= 0;
}

std::string InteractivePlayer::ReadUntil(const std::string& ending, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string read_so_far;
  // Only the end of all that was read counts: with the ending "> ", having read "> a" it goes on
  // until a later "> " or the deadline.
  while (!EndsWith(read_so_far, ending) && ReadSome(read_so_far, deadline)) {
  }
  return read_so_far;
}

int InteractivePlayer::Finish(std::chrono::milliseconds timeout) {
  child_.CloseIn();
  const auto deadline = Clock::now() + timeout;
  std::string rest;
  // Output is read while the player shuts down, as one that filled the pipe would otherwise block
  // and never end.
  while (ReadSome(rest, deadline)) {
  }
  bool timed_out = false;
  const int status = child_.Wait(deadline, &timed_out);
  child_.ReadAvailable(rest, err_);
  CheckStderr();
  if (timed_out) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void InteractivePlayer::CheckStderr() {
  stderr_checked_ = true;
  CheckPlayerStderr(options_.argv, err_, options_.expect_stderr);
}

long InteractivePlayer::CpuTicks() const {
  std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // The field after the name is number 3, the state, so 14 and 15 are the user and system time.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

long InteractivePlayer::Status(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    // "VmRSS:   5120 kB" gives 5120: stol skips the blanks and stops at the unit.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

InteractivePlayer::End InteractivePlayer::WaitForEnd(std::chrono::milliseconds timeout) {
  End end;
  const int status = child_.Wait(Clock::now() + timeout, &end.timed_out);
  if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

InteractivePlayer StartPlayer(const char* program_variable, const char* default_program,
                              const std::vector<std::string>& args, const ProcessOptions& options) {
  ProcessOptions with_command = options;
  with_command.argv = PlayerCommand(program_variable, default_program, args);
  // The class can be neither copied nor moved, so it has to be built in the return statement
  // itself.
  return InteractivePlayer(with_command);
}

}  // namespace velmora::test
