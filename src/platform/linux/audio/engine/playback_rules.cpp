/*
 * Applies each event to the device's state and answers questions about it: the mode, the position
 * and whether the output may be closed. Apply hands the event to the matching overload in Rules,
 * which changes the playback and the data beside it. Playback that has run ends in two steps: an
 * event moves Playing to Halting, and Halted then fixes the position from what the output heard.
 * No lock is taken here, so callers must keep two threads from using one state at once.
 */
#include "audio/engine/playback_rules.h"

#include <algorithm>

namespace velmora::audio {
namespace {

// What a running output heard, as a position: never before where playback
// started, never past what the decoder gave.
std::int64_t Heard(const DeviceState& s, std::int64_t start, std::int64_t heard) {
  // With origin and start at 1000 and next at 5000, a count of 4500 gives 5500, cut to 5000. The
  // min and max keep the bounds in order even where next is below start, since std::clamp needs
  // that.
  return std::clamp(s.origin + heard, std::min(start, s.next), std::max(start, s.next));
}

struct Rules {
  DeviceState& s;

  void operator()(const event::Play& e) {
    if (std::holds_alternative<Playing>(s.playback) || std::holds_alternative<Halting>(s.playback)) return;
    // The zero is never used: only Stopped and Paused get here, and both hold their own position.
    s.playback = Playing{PositionOf(s, 0), false, e.now};
    s.failure.clear();
  }
  void operator()(const event::Opening&) {
    // A fresh output counts from zero, so its first frame must stand for the start of this
    // playback.
    if (const auto* playing = std::get_if<Playing>(&s.playback)) s.origin = playing->start;
    s.count_settled = true;
  }
  void operator()(const event::Started& e) {
    s.output_open = e.ok;
    s.buffered = e.buffered;
    if (e.ok) return;
    if (const auto* playing = std::get_if<Playing>(&s.playback)) s.playback = Stopped{playing->start};
    // Playback may already be Halting, since an output can pull or report its loss while it opens.
    // No output is left to halt, so this goes straight to Stopped.
    if (const auto* halting = std::get_if<Halting>(&s.playback)) s.playback = Stopped{halting->start};
    s.failure = e.failure;
  }
  void operator()(const event::Pause&) { Halt(Over::kPaused); }
  void operator()(const event::Stop&) {
    if (const auto* paused = std::get_if<Paused>(&s.playback)) s.playback = Stopped{paused->position};
    Halt(Over::kStopped);
  }
  // With 3000 frames heard, a seek to 8000 sets the origin to 5000, so that the running count
  // still adds up to 8000.
  void operator()(const event::Seek& e) {
    if (std::holds_alternative<Halting>(s.playback)) return;  // halt first
    // A halted output goes on counting from what it heard.
    if (s.output_open) s.origin = e.frame - e.heard;
    s.playback = Stopped{e.frame};
    s.counted = -1;  // a position of its own, not the output's count
  }
  void operator()(const event::Pulled& e) {
    s.next += e.frames;
    // The true end, whatever the header said.
    s.length = e.short_of_asked ? s.next : std::max(s.length, s.next);
    if (auto* playing = std::get_if<Playing>(&s.playback)) {
      playing->last_pull = e.now;
      // Once set, this stays set for the rest of the playback, and LastHeard is ignored without
      // it.
      playing->drained = playing->drained || e.short_of_asked;
    }
  }
  void operator()(const event::LastHeard&) {
    const auto* playing = std::get_if<Playing>(&s.playback);
    if (playing != nullptr && playing->drained) s.playback = Halting{Over::kEnded, playing->start};
  }
  void operator()(const event::Lost& e) {
    const auto* playing = std::get_if<Playing>(&s.playback);
    if (playing == nullptr) return;
    s.playback = Halting{Over::kLost, playing->start};
    s.failure = e.failure;
  }
  void operator()(const event::Halted& e) {
    const auto* halting = std::get_if<Halting>(&s.playback);
    if (halting == nullptr) return;
    // A sound played to its end stands at the last frame pulled, whatever the output counted.
    const std::int64_t position = halting->why == Over::kEnded ? s.next : Heard(s, halting->start, e.heard);
    if (halting->why == Over::kEnded) s.length = s.next;
    if (halting->why == Over::kPaused) {
      s.playback = Paused{position};
    } else {
      s.playback = Stopped{position};
    }
    s.idle_since = e.now;
    s.count_settled = e.settled;
    s.counted = position;
  }
  // If the position is still the one counted, origin 1000 and 6000 heard move it from 9000 back to
  // 7000. If it was moved to 2000 meanwhile, it stays and the origin becomes -4000.
  void operator()(const event::Recounted& e) {
    std::int64_t* position = nullptr;
    if (auto* stopped = std::get_if<Stopped>(&s.playback)) position = &stopped->position;
    if (auto* paused = std::get_if<Paused>(&s.playback)) position = &paused->position;
    if (position == nullptr || !s.output_open) return;
    if (*position == s.counted) {
      // The output counted more than it turned out to have heard, never less.
      *position = std::clamp<std::int64_t>(s.origin + e.heard, 0, *position);
      s.counted = *position;
    } else {
      // Moved since: play starts where it was moved to, counted anew.
      s.origin = *position - e.heard;
    }
    s.count_settled = e.settled;
  }
  void operator()(const event::Rewound& e) {
    s.next = e.frame;
    s.decoder_lost = !e.ok;
  }
  void operator()(const event::Closed&) {
    s.output_open = false;
    s.count_settled = true;
  }

  // Acts on Playing alone, so the first reason for halting is kept.
  void Halt(Over why) {
    if (const auto* playing = std::get_if<Playing>(&s.playback)) s.playback = Halting{why, playing->start};
  }
};

}  // namespace

void Apply(DeviceState& state, const Event& event) { std::visit(Rules{state}, event); }

Mode ModeOf(const DeviceState& state) {
  if (std::holds_alternative<Playing>(state.playback)) return Mode::kPlaying;
  if (std::holds_alternative<Paused>(state.playback)) return Mode::kPaused;
  const auto* halting = std::get_if<Halting>(&state.playback);
  // A pause shows as paused even before the output has halted.
  return halting != nullptr && halting->why == Over::kPaused ? Mode::kPaused : Mode::kStopped;
}

bool OutputCounts(const DeviceState& state) {
  const auto* halting = std::get_if<Halting>(&state.playback);
  return std::holds_alternative<Playing>(state.playback) || (halting != nullptr && halting->why != Over::kEnded);
}

std::int64_t PositionOf(const DeviceState& state, std::int64_t heard) {
  if (const auto* stopped = std::get_if<Stopped>(&state.playback)) return stopped->position;
  if (const auto* paused = std::get_if<Paused>(&state.playback)) return paused->position;
  if (const auto* playing = std::get_if<Playing>(&state.playback)) return Heard(state, playing->start, heard);
  const auto& halting = std::get<Halting>(state.playback);
  return halting.why == Over::kEnded ? state.next : Heard(state, halting.start, heard);
}

bool OutputClosable(const DeviceState& state) {
  return state.output_open && state.count_settled && ModeOf(state) != Mode::kPlaying;
}

}  // namespace velmora::audio
