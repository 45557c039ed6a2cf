/*
 * Runs programs as child processes with their standard streams on pipes, and collects their output
 * and exit status or signal under a deadline. ChildProcess owns the process and the descriptors:
 * it forks in its constructor, and its destructor kills and reaps a child not yet waited for.
 * RunProcess() feeds the input and drains both outputs in one poll loop, then reads what is left
 * and waits. Beside this, a test listener shows the players' log for failed tests, and /proc is
 * read for the signal masks of a process's threads.
 */
#include "process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "timing.h"

namespace velmora::test {
namespace {

void CheckSys(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

// The -1 makes a second close harmless, which matters because the system may have given the same
// number to another file by then. It also tells the poll loop to leave the stream out.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Why the players' commands failed, for a test that fails: a player started
// here writes its log (VELMORA_LOG) to a file of this test program's, unless
// the test's environment or options name one of their own, and a test that
// fails shows what was written there while it ran.
const std::string& PlayersLog() {
  // The process id keeps test programs that run at the same time from sharing a log.
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("velmora-players-" + std::to_string(getpid()) + ".log")).string();
  return path;
}

// Notes the log's size when a test starts and prints from there if it fails, so that earlier
// tests' lines stay out: with 1200 bytes at the start and 1500 at the end, the last 300 are shown.
class PlayersLogOfAFailedTest final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    std::error_code error;
    const auto size = std::filesystem::file_size(PlayersLog(), error);
    start_ = error ? 0 : size;
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!info.result()->Failed()) return;
    std::ifstream log(PlayersLog(), std::ios::binary);
    if (!log.seekg(static_cast<std::streamoff>(start_))) return;
    const std::string lines{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    if (lines.empty()) return;
    std::printf("The players logged, while the test ran:\n%s", lines.c_str());
    std::fflush(stdout);
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    std::error_code error;
    std::filesystem::remove(PlayersLog(), error);
  }

 private:
  std::uintmax_t start_ = 0;
};

// Registers the listener during static initialisation, before main runs. GoogleTest's listener
// list takes ownership of the object.
[[maybe_unused]] const bool kPlayersLogShown = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new PlayersLogOfAFailedTest);
  return true;
}();

}  // namespace

ChildProcess::ChildProcess(const ProcessOptions& options) {
  // Fetched before the fork, so that the name carries this program's process id and not the
  // child's.
  const std::string& log = PlayersLog();
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // With O_CLOEXEC only the copies dup2 makes outlive the exec. Otherwise the child would hold the
  // write end of its own input and never see it end.
  CheckSys(pipe2(in_pipe, O_CLOEXEC) == 0 && pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0,
           "pipe");
  pid_ = fork();
  CheckSys(pid_ >= 0, "fork");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The 0 keeps a value inherited from the test's environment; the options, set next, override
    // either.
    setenv("VELMORA_LOG", log.c_str(), 0);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    // Out of the bounding set, they are not given back when the program starts.
    if (options.without_permission_override && (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                                                prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
      _exit(126);
    }
    std::vector<char*> argv;
    for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // An ignored signal stays ignored across exec, so the default is put back for the new program.
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    // Reached only if the program could not be started; 126 above means that the setup failed.
    // _exit skips the exit handlers and unflushed output copied from the parent.
    _exit(127);
  }
  // Were the child's ends kept open here, reading its output would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  // This descriptor becomes readable when the child ends, so one poll can watch for that along
  // with the pipes.
  exited_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // A constructor that throws gets no destructor call, so the child and the pipes are cleaned up
  // here.
  if (exited_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int* fd : {&in_, &out_, &err_}) CloseFd(*fd);
    throw std::runtime_error("pidfd_open failed");
  }
}

ChildProcess::~ChildProcess() {
  // Wait() sets pid_ to -1 once the child is reaped, so a process id that may since belong to
  // another process is not signalled.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int* fd : {&in_, &out_, &err_, &exited_}) CloseFd(*fd);
}

void ChildProcess::CloseIn() { CloseFd(in_); }
void ChildProcess::CloseOut() { CloseFd(out_); }
void ChildProcess::CloseErr() { CloseFd(err_); }

// Does a single read, meant for a descriptor that poll has reported. End of file or a real error
// closes the stream, while EINTR and EAGAIN leave it for the next round.
void ChildProcess::ReadOnce(int fd, std::string& out, std::string& err) {
  char buffer[65536];
  const auto n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    (fd == out_ ? out : err).append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    CloseFd(fd == out_ ? out_ : err_);
  }
}

void ChildProcess::ReadAvailable(std::string& out, std::string& err) {
  for (const int fd : {out_, err_}) {
    if (fd < 0) continue;
    // A process the child started may still hold the pipe open; a blocking read would then wait
    // for it.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      (fd == out_ ? out : err).append(buffer, static_cast<std::size_t>(n));
    }
  }
}

// Waits for the child's end until the deadline, then kills it if it still runs, and reaps it
// either way. `timed_out` is only ever set to true, so an earlier timeout is kept. Once the child
// has been reaped, a further call returns 0.
int ChildProcess::Wait(Clock::time_point deadline, bool* timed_out) {
  int status = 0;
  if (pid_ <= 0) return status;
  pollfd p{exited_, POLLIN, 0};
  while (exited_ >= 0 && poll(&p, 1, MillisecondsLeft(deadline)) < 0 && errno == EINTR) {
  }
  if (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (timed_out != nullptr) *timed_out = true;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return status;
}

ProcessResult RunProcess(const ProcessOptions& options) {
  ChildProcess child(options);
  bool exited = false;

  ProcessResult result;
  // A blocking write of a large input could hang for good if the child, in turn, waited for its
  // own full output pipe to be read.
  fcntl(child.in(), F_SETFL, O_NONBLOCK);
  if (options.close_input_early) child.CloseIn();
  if (options.close_output_early) child.CloseOut();
  std::size_t written = 0;
  const auto deadline = Clock::now() + options.timeout;
  // A failed write to a child that stopped reading must not end the test.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGPIPE, &ignore, &previous);

  // The child's exit ends the loop too, since its descendants may keep the output pipes open.
  while ((child.out() >= 0 || child.err() >= 0) && !exited) {
    // Closing gives the child its end of file; with empty input this happens in the first round.
    if (child.in() >= 0 && written == options.input.size()) child.CloseIn();
    std::vector<pollfd> fds;
    if (child.in() >= 0) fds.push_back({child.in(), POLLOUT, 0});
    if (child.out() >= 0) fds.push_back({child.out(), POLLIN, 0});
    if (child.err() >= 0) fds.push_back({child.err(), POLLIN, 0});
    fds.push_back({child.exited(), POLLIN, 0});
    const int left = MillisecondsLeft(deadline);
    if (left <= 0) {
      result.timed_out = true;
      // Wait() below reaps the killed child.
      kill(child.pid(), SIGKILL);
      break;
    }
    const int ready = poll(fds.data(), fds.size(), left);
    if (ready < 0 && errno == EINTR) continue;
    CheckSys(ready >= 0, "poll");
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == child.exited()) {
        exited = true;
        continue;
      }
      if (p.fd == child.in()) {
        // The pipe may take only part of the input; `written` marks where the next round goes on.
        // An error such as EPIPE, when the child has closed its input, gives up the rest.
        const auto n = write(child.in(), options.input.data() + written, options.input.size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN) {
          child.CloseIn();
        }
        continue;
      }
      child.ReadOnce(p.fd, result.out, result.err);
    }
  }
  // What the child wrote before it ended is still in the pipes.
  child.ReadAvailable(result.out, result.err);
  child.CloseIn();
  child.CloseOut();
  child.CloseErr();
  // Output closed early: the child may still be running; give it the rest of the time.
  const int status = child.Wait(deadline, &result.timed_out);
  sigaction(SIGPIPE, &previous, nullptr);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Maps each thread to whether it blocks all seven signals listed below, with the main thread under
// key 0 instead of its id. If the process's task folder cannot be opened, the map is empty.
std::map<pid_t, bool> ThreadsBlockingProcessSignals(pid_t pid) {
  std::map<pid_t, bool> threads;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      bool all = true;
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
        // Signal n is bit n - 1 of the mask: SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000, so
        // 0x4002 blocks these two but gives false for the whole list.
        all = all && (blocked >> (signal - 1) & 1) != 0;
      }
      const pid_t tid = std::stoi(task.path().filename().string());
      threads[tid == pid ? 0 : tid] = all;
    }
  }
  return threads;
}

}  // namespace velmora::test
