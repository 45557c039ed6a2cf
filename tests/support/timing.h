#pragma once

#include <chrono>
#include <functional>

namespace velmora::test {

using Clock = std::chrono::steady_clock;

// Seconds from `start` until now.
double SecondsSince(Clock::time_point start);

// Asks `done` every `interval` until it answers true or `timeout` has passed;
// returns its last answer. For states that only show by asking again.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// The milliseconds left until `deadline`, at least 0, as poll() takes them.
int MillisecondsLeft(Clock::time_point deadline);

}  // namespace velmora::test
