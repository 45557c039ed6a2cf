// The threads kept for calls into libraries: a task never waits for another,
// and a caller that goes on at once does not make them grow.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>

#include "process/library_threads.h"

namespace velmora::process {
namespace {

std::ptrdiff_t ThreadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

// Runs a task and waits until its caller hears that it is done, as an open does.
void RunAndWait() {
  std::promise<void> told;
  RunOnLibraryThread([] {}, [&told] { told.set_value(); });
  told.get_future().get();
}

// The next task, handed over as soon as the last one is heard to be done,
// finds its thread free again: no further thread starts, however often.
TEST(LibraryThreads, ACallerThatGoesOnAtOnceFindsTheThreadFree) {
  RunAndWait();
  const auto threads = ThreadsOfThisProcess();
  for (int i = 0; i < 2000; ++i) RunAndWait();
  EXPECT_EQ(ThreadsOfThisProcess(), threads);
}

// A task still inside a library (an open given up) holds no later task back.
TEST(LibraryThreads, ATaskThatHangsHoldsNoOtherBack) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> hung_done;
  RunOnLibraryThread([released] { released.wait(); }, [&hung_done] { hung_done.set_value(); });
  std::promise<int> answer;
  RunOnLibraryThread([&answer] { answer.set_value(42); }, {});
  auto answered = answer.get_future();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get(), 42);
  release.set_value();
  EXPECT_EQ(hung_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::process
