#include "process/library_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "process/signal_free_threads.h"

namespace velmora::process {
namespace {

class LibraryThreads {
 public:
  void Run(std::function<void()> task, std::function<void()> then) {
    std::lock_guard lock(mutex_);
    tasks_.push_back({std::move(task), std::move(then)});
    if (idle_ < tasks_.size()) {
      SignalFreeThreads signal_free;
      std::thread([this] { Serve(); }).detach();
      ++idle_;
    }
    changed_.notify_all();
  }

  // Waits for the tasks still running, such as an open given up, so that none
  // is inside a library while the process tears its libraries down.
  void WaitForTasks() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return tasks_.empty() && busy_ == 0 && finishing_ == 0; });
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return !tasks_.empty(); });
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      --idle_;
      ++busy_;
      lock.unlock();
      task.run();
      task.run = nullptr;
      lock.lock();
      // Free before the caller hears that its task is done.
      --busy_;
      ++idle_;
      ++finishing_;
      changed_.notify_all();
      lock.unlock();
      if (task.then) task.then();
      task.then = nullptr;
      lock.lock();
      --finishing_;
      changed_.notify_all();
    }
  }

  struct Task {
    std::function<void()> run;
    std::function<void()> then;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  std::size_t finishing_ = 0;  // free, and telling its caller that its task is done
};

// Never destroyed: its threads outlive every static object.
LibraryThreads& Threads() {
  static auto* threads = new LibraryThreads;
  return *threads;
}

// Where the process ends through its static destructors, the running tasks end first.
struct WaitAtExit {
  ~WaitAtExit() { Threads().WaitForTasks(); }
};

}  // namespace

void RunOnLibraryThread(std::function<void()> task, std::function<void()> then) {
  static WaitAtExit wait_at_exit;
  Threads().Run(std::move(task), std::move(then));
}

}  // namespace velmora::process
