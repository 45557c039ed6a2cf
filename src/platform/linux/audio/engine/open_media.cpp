#include "audio/engine/open_media.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "audio/host/audio_output.h"
#include "audio/host/decoder.h"
#include "process/interrupt_signal.h"
#include "process/library_threads.h"

namespace velmora::audio {
namespace {

// However slow a library is (a SoundFont of a gigabyte on a slow disk), an
// open that has not finished by then fails rather than holding the player.
constexpr auto kOpenTimeLimit = std::chrono::minutes(2);

// The first decoder that plays the file, and the output it will play through.
OpenedMedia OpenNow(const std::string& path) {
  auto opened = OpenDecoder(path);
  if (!opened.decoder) return {nullptr, opened.error, opened.reason, false};
  auto output = MakeAudioOutput();
  // A file whose channels the output cannot place is refused now, not when it plays.
  if (!output->Takes(opened.decoder->format())) {
    return {nullptr, Outcome::kNotPlayable, "the audio output has no speakers for the file's channels", false};
  }
  return {std::make_unique<MediaDevice>(std::move(opened.decoder), std::move(output)), Outcome::kOk, {}, false};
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
  OpenedMedia result;
};

void Run(const std::shared_ptr<Job>& job, const std::string& path) {
  OpenedMedia result = OpenNow(path);
  std::lock_guard lock(job->mutex);
  // Given up: what was opened is closed here, on this thread, once the lock
  // is let go: the device ends its own threads and its output.
  if (job->given_up) return;
  job->result = std::move(result);
  job->finished = true;
}

// Once the thread that ran the open is free again: tells the one that waits.
void Tell(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(job->mutex);
  if (!job->finished) return;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(job->done[1], &byte, 1);
}

}  // namespace

OpenedMedia OpenMedia(const std::string& path) {
  auto job = std::make_shared<Job>();
  if (::pipe2(job->done, O_CLOEXEC) != 0) {
    job->done[0] = job->done[1] = -1;
    return {nullptr, Outcome::kNotPlayable, "the player has run out of file descriptors", false};
  }
  // A Ctrl+C from before the open is no part of it.
  process::ForgetInterrupts();
  process::RunOnLibraryThread([job, path] { Run(job, path); }, [job] { Tell(job); });
  const auto deadline = std::chrono::steady_clock::now() + kOpenTimeLimit;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int interrupt = process::InterruptFd();
    pollfd waits[] = {{job->done[0], POLLIN, 0}, {interrupt, POLLIN, 0}};
    const int ready = ::poll(waits, interrupt >= 0 ? 2 : 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno != EINTR) {
      // Ctrl+C cannot be watched for: the open alone is waited for.
      pollfd done = {job->done[0], POLLIN, 0};
      while (::poll(&done, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) < 0 && errno == EINTR) {
      }
    }
    if (ready > 0 && waits[0].revents != 0) break;
    const bool interrupted = ready > 0 && waits[1].revents != 0;
    const bool too_long = std::chrono::steady_clock::now() >= deadline;
    if (!interrupted && !too_long) continue;
    if (interrupted) process::ForgetInterrupts();
    std::lock_guard lock(job->mutex);
    if (job->finished) break;
    job->given_up = true;
    if (interrupted) return {nullptr, Outcome::kNotPlayable, "interrupted (Ctrl+C) while opening", true};
    return {nullptr, Outcome::kNotPlayable, "the open took longer than two minutes and was given up", false};
  }
  std::lock_guard lock(job->mutex);
  return std::move(job->result);
}

}  // namespace velmora::audio
