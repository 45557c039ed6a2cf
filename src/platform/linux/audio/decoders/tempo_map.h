#pragma once

#include <cstdint>
#include <vector>

namespace velmora::audio {

// A tempo change of a MIDI file: from `tick` on, a quarter note lasts
// `microseconds` microseconds.
struct TempoChange {
  std::int64_t tick = 0;
  std::int64_t microseconds = 500000;
};

// Time in a MIDI file: ticks to frames and back through every tempo change,
// in exact integer arithmetic so that a length read up front is the length
// played.
class TempoMap {
 public:
  // `division` ticks a quarter note (at least 1); `changes` in the order they
  // take effect, ticks ascending; a later change at the same tick wins. Before
  // the first change a quarter note lasts half a second. Tempos are positive.
  TempoMap(int division, const std::vector<TempoChange>& changes);

  // The frame at which a tick sounds, at `rate` frames a second, rounded to
  // the nearest frame.
  std::int64_t FrameOf(std::int64_t tick, int rate) const;
  // The last tick whose FrameOf() is at or before `frame` (0 for frames
  // before tick 0 sounds).
  std::int64_t TickAt(std::int64_t frame, int rate) const;

 private:
  // From `tick` on, each tick lasts `microseconds` / division microseconds;
  // `start` is the time of `tick` in microseconds times the division.
  struct Segment {
    std::int64_t tick;
    std::int64_t microseconds;
    std::int64_t start;
  };

  std::int64_t division_;
  std::vector<Segment> segments_;
};

}  // namespace velmora::audio
