/*
 * Time helpers for tests that poll, measured on the steady clock, so that setting the system time
 * cannot stretch or cut a wait.
 */
#include "timing.h"

#include <algorithm>
#include <thread>

namespace velmora::test {

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // The last sleep is cut to the time left, so `done` is asked once more at the deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(interval, deadline - now));
  }
  return true;
}

int MillisecondsLeft(Clock::time_point deadline) {
  // Rounded up: 0.4 ms left gives 1, not a 0 that would make poll() spin.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

}  // namespace velmora::test
