#include "mci/open_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/decoder.h"
#include "audio/output.h"
#include "process/interrupt_signal.h"
#include "process/signal_free_threads.h"

namespace velmora::mci {
namespace {

OpenedDevice OpenNow(const std::string& path) {
  auto opened = audio::OpenDecoder(path);
  if (!opened.decoder) return {nullptr, opened.error, opened.reason, false};
  auto output = audio::MakeAudioOutput();
  // A file whose channels the output cannot place is refused now, not when it plays.
  if (!output->Takes(opened.decoder->format())) {
    return {nullptr, audio::Outcome::kNotPlayable, "the audio output has no speakers for the file's channels", false};
  }
  return {std::make_unique<audio::MediaDevice>(std::move(opened.decoder), std::move(output)), audio::Outcome::kOk, {}, false};
}

// One open, shared by the thread that runs it and the one that waits.
struct Job {
  ~Job() {
    for (const int fd : done) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::mutex mutex;
  int done[2] = {-1, -1};  // a pipe: readable once the result is in
  bool finished = false;
  bool given_up = false;
  OpenedDevice result;
};

// The threads of opens given up. The process waits for them only when it
// ends through its static destructors (a build that checks for leaks), so
// that none still runs in a library as the libraries are torn down.
class GivenUp {
 public:
  ~GivenUp() {
    for (auto& thread : threads_) thread.join();
  }
  void Add(std::thread thread) {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

GivenUp& GivenUpOpens() {
  static GivenUp given_up;
  return given_up;
}

void Run(const std::shared_ptr<Job>& job, const std::string& path) {
  OpenedDevice result = OpenNow(path);
  std::lock_guard lock(job->mutex);
  if (job->given_up) {
    // Closed here, on this thread: the device ends its own threads and its output.
    result = {};
    return;
  }
  job->result = std::move(result);
  job->finished = true;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(job->done[1], &byte, 1);
}

}  // namespace

OpenedDevice OpenDevice(const std::string& path) {
  auto job = std::make_shared<Job>();
  if (::pipe2(job->done, O_CLOEXEC) != 0) {
    job->done[0] = job->done[1] = -1;
    return {nullptr, audio::Outcome::kNotPlayable, "the player has run out of file descriptors", false};
  }
  // A Ctrl+C from before the open is no part of it.
  process::ForgetInterrupts();
  std::thread opener;
  {
    process::SignalFreeThreads signal_free;
    opener = std::thread([job, path] { Run(job, path); });
  }
  while (true) {
    const int interrupt = process::InterruptFd();
    pollfd waits[] = {{job->done[0], POLLIN, 0}, {interrupt, POLLIN, 0}};
    if (::poll(waits, interrupt >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (waits[0].revents != 0) break;
    if (waits[1].revents == 0) continue;
    process::ForgetInterrupts();
    std::lock_guard lock(job->mutex);
    if (job->finished) break;
    job->given_up = true;
    GivenUpOpens().Add(std::move(opener));
    return {nullptr, audio::Outcome::kNotPlayable, "interrupted (Ctrl+C) while opening", true};
  }
  opener.join();
  std::lock_guard lock(job->mutex);
  return std::move(job->result);
}

}  // namespace velmora::mci
