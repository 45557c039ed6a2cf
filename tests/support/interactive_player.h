#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "process.h"

namespace velmora::test {

// A player run line by line: the test writes a command, then reads what the
// player answers, while it can look at the running process. Its standard
// error is collected; anything there fails the test when the player ends,
// unless the options said the test expects it.
class InteractivePlayer {
 public:
  // Starts options.argv with options.env and options.working_dir.
  explicit InteractivePlayer(const ProcessOptions& options);
  InteractivePlayer(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& working_dir);
  ~InteractivePlayer();
  InteractivePlayer(const InteractivePlayer&) = delete;
  InteractivePlayer& operator=(const InteractivePlayer&) = delete;

  void Send(const std::string& line);
  // Reads until what was read since the last call ends with `ending`, or the
  // timeout passes; returns what was read.
  std::string ReadUntil(const std::string& ending, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Closes standard input and waits for the end: the exit status, -1 when a
  // signal ended the player, or -2 when it had to be killed at the timeout.
  int Finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  struct End {
    int exit_status = -1;  // or -1 when a signal ended the player
    int signal = 0;        // the signal that ended it, or 0
    bool timed_out = false;
  };
  // Waits for the player to end on its own, with its input still open; one
  // still running at the timeout is killed and counts as timed out.
  End WaitForEnd(std::chrono::milliseconds timeout);

  pid_t pid() const { return child_.pid(); }
  // What the player has written to standard error so far.
  const std::string& err() const { return err_; }
  // CPU time the process has used so far, in clock ticks.
  long CpuTicks() const;
  // A field of /proc/<pid>/status, such as "Threads" or "VmRSS", as a number.
  long Status(const std::string& field) const;

 private:
  // Waits for output until the deadline and adds what came to `out` (and
  // standard error to err_); false once nothing more is coming: the deadline
  // passed, standard output ended or the player did.
  bool ReadSome(std::string& out, std::chrono::steady_clock::time_point deadline);
  void CheckStderr();

  ProcessOptions options_;
  ChildProcess child_;
  std::string err_;
  bool stderr_checked_ = false;
};

// Starts a player (chosen as PlayerCommand chooses it) to be driven line by line.
InteractivePlayer StartPlayer(const char* program_variable, const char* default_program,
                              const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace velmora::test
