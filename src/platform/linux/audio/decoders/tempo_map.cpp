/*
 * Converts between ticks and frames in integer arithmetic. The constructor turns the tempo
 * changes, which must come in tick order, into segments with a first tick, a tempo and a start
 * time; FrameOf and TickAt find their segment by binary search and count on from its start.
 */
#include "audio/decoders/tempo_map.h"

#include <algorithm>

namespace velmora::audio {
namespace {

// Products of ticks, tempos and rates outgrow 64 bits.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kMicroseconds = 1000000;

}  // namespace

TempoMap::TempoMap(int division, const std::vector<TempoChange>& changes) : division_(division) {
  // A segment at tick 0 gives FrameOf one to step back to for any tick from 0 up.
  segments_.push_back({0, 500000, 0});
  for (const auto& change : changes) {
    Segment& last = segments_.back();
    if (change.tick == last.tick) {
      last.microseconds = change.microseconds;
      continue;
    }
    // Left multiplied by the division, so nothing is rounded: at division 480, 960 ticks of 500000
    // make 480000000, which is one second.
    const std::int64_t start = last.start + (change.tick - last.tick) * last.microseconds;
    segments_.push_back({change.tick, change.microseconds, start});
  }
}

std::int64_t TempoMap::FrameOf(std::int64_t tick, int rate) const {
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                      [](std::int64_t t, const Segment& segment) { return t < segment.tick; });
  const Segment& segment = *std::prev(after);
  const Wide time = Wide{segment.start} + Wide{tick - segment.tick} * segment.microseconds;
  // time * rate / (division * 10^6), rounded half up.
  const Wide whole = Wide{division_} * kMicroseconds;
  return static_cast<std::int64_t>((2 * time * rate + whole) / (2 * whole));
}

std::int64_t TempoMap::TickAt(std::int64_t frame, int rate) const {
  if (frame < 0) return 0;
  // FrameOf(t) <= frame exactly when 2 * time(t) * rate < limit.
  const Wide limit = Wide{division_} * kMicroseconds * (2 * Wide{frame} + 1);
  const auto below = [&](const Segment& segment) { return 2 * Wide{segment.start} * rate < limit; };
  const auto after = std::partition_point(segments_.begin(), segments_.end(), below);
  if (after == segments_.begin()) return 0;
  const Segment& segment = *std::prev(after);
  const Wide left = limit - 2 * Wide{segment.start} * rate;
  const Wide per_tick = 2 * Wide{segment.microseconds} * rate;
  // The limit itself is excluded, hence the minus 1. At division 480, tempo 500000 and rate 48000
  // a tick is 50 frames: frame 100 gives tick 2, frame 99 tick 1.
  return segment.tick + static_cast<std::int64_t>((left - 1) / per_tick);
}

}  // namespace velmora::audio
