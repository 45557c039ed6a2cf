#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // the exit code, or -1 when a signal ended the process
  int signal = 0;        // the signal that ended it, or 0
  bool timed_out = false;
};

struct ProcessOptions {
  std::vector<std::string> argv;
  std::string input;
  std::map<std::string, std::string> env;  // added to the test's own environment
  std::string working_dir;                 // empty: the test's own
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  bool close_input_early = false;   // close standard input before writing anything
  bool close_output_early = false;  // stop reading standard output at once
  // Run without the capabilities that let root read, write and search past
  // the permission bits (root only): root then gets what its owner bits give.
  bool without_permission_override = false;
  // A player is expected to write nothing to standard error; a test that
  // expects it to says so here.
  bool expect_stderr = false;
};

// Runs a program with the given standard input, collects both output streams
// and its exit status. A process still running at the timeout is killed.
ProcessResult RunProcess(const ProcessOptions& options);

// A started child with pipes to its three standard streams. Ending it is the
// owner's task (Wait, or Kill); the object closes what is still open.
class ChildProcess {
 public:
  // Starts options.argv as options says (env, working_dir, permissions); the input
  // and timeout fields are the caller's to use.
  explicit ChildProcess(const ProcessOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int in() const { return in_; }
  int out() const { return out_; }
  int err() const { return err_; }
  // Readable once the child has ended, even while a grandchild (such as
  // Wine's server) keeps its output pipes open.
  int exited() const { return exited_; }
  void CloseIn();
  void CloseOut();
  void CloseErr();
  // Reads once from `fd` (out() or err()) into `out` or `err`; closes it at
  // its end.
  void ReadOnce(int fd, std::string& out, std::string& err);
  // Adds what the output pipes hold now, without waiting.
  void ReadAvailable(std::string& out, std::string& err);

  // Waits until the child ends or the deadline passes, then kills it; its
  // wait status. Once only.
  int Wait(std::chrono::steady_clock::time_point deadline, bool* timed_out = nullptr);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int exited_ = -1;
};

// The threads of a running process other than its main thread, each with
// whether it blocks every signal that is sent to a whole process from a
// terminal or by kill (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT,
// SIGWINCH); the main thread's own answer comes as thread 0.
std::map<pid_t, bool> ThreadsBlockingProcessSignals(pid_t pid);

}  // namespace velmora::test
