#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::terminal {

// A time as m:ss, or as h:mm:ss when `with_hours`.
std::string ClockTime(std::int64_t ms, bool with_hours);

// The line shown while PLAY waits: the media name, then the elapsed and the
// total time ("song.wav  0:03 / 0:10"; h:mm:ss for an hour or more), in at most
// `columns` columns. A name too long for them loses its beginning to "...".
// Control characters and bytes that are no character in the calling thread's
// locale show as "?". Empty when not even the times fit.
std::string ProgressLine(std::string_view media_name, std::int64_t elapsed_ms, std::int64_t total_ms, int columns);

}  // namespace velmora::terminal
