#include "audio/engine/playback_rules.h"

#include <algorithm>

namespace velmora::audio {
namespace {

// The media frame reached once the output has heard `heard` frames: its
// count, less the silence in it.
std::int64_t MediaFrame(const DeviceState& s, std::int64_t heard) {
  std::int64_t silence = 0;
  for (std::size_t i = 0; i < s.gap_count; ++i) {
    silence += std::clamp<std::int64_t>(heard - s.gaps[i].at, 0, s.gaps[i].frames);
  }
  return s.origin + heard - silence;
}

// What a running output heard, as a position: never before where playback
// started, never past what the output was given.
std::int64_t Heard(const DeviceState& s, std::int64_t start, std::int64_t heard) {
  return std::clamp(MediaFrame(s, heard), std::min(start, s.next), std::max(start, s.next));
}

// The output, having heard `heard` frames, is at `position`: it counts on
// from there, with no gap behind it.
void CountFrom(DeviceState& s, std::int64_t position, std::int64_t heard) {
  s.origin = position - heard;
  s.pulled = heard;
  s.gap_count = 0;
}

// A gap heard is one the position has passed for good: it is forgotten, its
// silence taken off where the count starts.
void ForgetGap(DeviceState& s) {
  s.origin -= s.gaps[0].frames;
  std::copy(s.gaps.begin() + 1, s.gaps.begin() + static_cast<std::ptrdiff_t>(s.gap_count), s.gaps.begin());
  --s.gap_count;
}

void AddGap(DeviceState& s, std::int64_t at, std::int64_t frames) {
  if (s.gap_count > 0 && s.gaps[s.gap_count - 1].at + s.gaps[s.gap_count - 1].frames == at) {
    s.gaps[s.gap_count - 1].frames += frames;
    return;
  }
  // Past the output's buffer twice over, a gap has been heard; with the
  // record full all the same, the oldest is taken as heard.
  while (s.gap_count > 0 && s.buffered > 0 && s.gaps[0].at + s.gaps[0].frames + 2 * s.buffered <= at) ForgetGap(s);
  if (s.gap_count == s.gaps.size()) ForgetGap(s);
  s.gaps[s.gap_count++] = {at, frames};
}

struct Rules {
  DeviceState& s;

  void operator()(const event::Play& e) {
    if (std::holds_alternative<Playing>(s.playback) || std::holds_alternative<Halting>(s.playback)) return;
    s.playback = Playing{PositionOf(s, 0), false, e.now};
    s.failure.clear();
  }
  void operator()(const event::Opening&) {
    if (const auto* playing = std::get_if<Playing>(&s.playback)) CountFrom(s, playing->start, 0);
    s.count_settled = true;
  }
  void operator()(const event::Started& e) {
    s.output_open = e.ok;
    s.buffered = e.buffered;
    if (e.ok) return;
    if (const auto* playing = std::get_if<Playing>(&s.playback)) s.playback = Stopped{playing->start};
    if (const auto* halting = std::get_if<Halting>(&s.playback)) s.playback = Stopped{halting->start};
    s.failure = e.failure;
  }
  void operator()(const event::Pause&) { Halt(Over::kPaused); }
  void operator()(const event::Stop&) {
    if (const auto* paused = std::get_if<Paused>(&s.playback)) s.playback = Stopped{paused->position};
    Halt(Over::kStopped);
  }
  void operator()(const event::Seek& e) {
    if (std::holds_alternative<Halting>(s.playback)) return;  // halt first
    // A halted output goes on counting from what it heard.
    if (s.output_open) CountFrom(s, e.frame, e.heard);
    s.playback = Stopped{e.frame};
    s.counted = -1;  // a position of its own, not the output's count
  }
  void operator()(const event::Pulled& e) {
    s.next += e.frames;
    // The true end, whatever the header said.
    s.length = e.last == event::Last::kEnd ? s.next : std::max(s.length, s.next);
    if (e.silence > 0) AddGap(s, s.pulled + e.frames, e.silence);
    s.pulled += e.frames + e.silence;
    if (auto* playing = std::get_if<Playing>(&s.playback)) {
      playing->last_pull = e.now;
      playing->drained = playing->drained || e.last != event::Last::kNo;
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
    const std::int64_t position = halting->why == Over::kEnded ? s.next : Heard(s, halting->start, e.heard);
    if (halting->why == Over::kPaused) {
      s.playback = Paused{position};
    } else {
      s.playback = Stopped{position};
    }
    s.idle_since = e.now;
    s.count_settled = e.settled;
    s.counted = position;
    // Unsettled, the count is asked again, and read as it stands.
    if (e.settled) CountFrom(s, position, e.heard);
  }
  void operator()(const event::Recounted& e) {
    std::int64_t* position = nullptr;
    if (auto* stopped = std::get_if<Stopped>(&s.playback)) position = &stopped->position;
    if (auto* paused = std::get_if<Paused>(&s.playback)) position = &paused->position;
    if (position == nullptr || !s.output_open) return;
    if (*position == s.counted) {
      // The output counted more than it turned out to have heard, never less.
      *position = std::clamp<std::int64_t>(MediaFrame(s, e.heard), 0, *position);
      s.counted = *position;
      if (e.settled) CountFrom(s, *position, e.heard);
    } else {
      // Moved since: play starts where it was moved to, counted anew.
      CountFrom(s, *position, e.heard);
    }
    s.count_settled = e.settled;
  }
  void operator()(const event::Rewound& e) { s.next = e.frame; }
  void operator()(const event::ReadGivenUp&) { s.decoder_lost = true; }
  void operator()(const event::Closed&) {
    s.output_open = false;
    s.count_settled = true;
  }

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
