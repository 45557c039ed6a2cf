#include "mci/open_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "audio/decoder.h"
#include "audio/output.h"
#include "process/interrupt_signal.h"
#include "process/library_threads.h"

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

void Run(const std::shared_ptr<Job>& job, const std::string& path) {
  OpenedDevice result = OpenNow(path);
  std::lock_guard lock(job->mutex);
  // Given up: what was opened is closed here, on this thread, once the lock
  // is let go: the device ends its own threads and its output.
  if (job->given_up) return;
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
  process::RunOnLibraryThread([job, path] { Run(job, path); });
  while (true) {
    const int interrupt = process::InterruptFd();
    pollfd waits[] = {{job->done[0], POLLIN, 0}, {interrupt, POLLIN, 0}};
    if (::poll(waits, interrupt >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
      // Ctrl+C cannot be watched for: the open alone is waited for.
      char byte = 0;
      while (::read(job->done[0], &byte, 1) < 0 && errno == EINTR) {
      }
      break;
    }
    if (waits[0].revents != 0) break;
    if (waits[1].revents == 0) continue;
    process::ForgetInterrupts();
    std::lock_guard lock(job->mutex);
    if (job->finished) break;
    job->given_up = true;
    return {nullptr, audio::Outcome::kNotPlayable, "interrupted (Ctrl+C) while opening", true};
  }
  std::lock_guard lock(job->mutex);
  return std::move(job->result);
}

}  // namespace velmora::mci
