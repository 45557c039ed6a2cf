#pragma once

// The PulseAudio output's stream: its state, and every way the state
// changes, apart from the calls to the server that carry the changes out
// (pulse_output.cpp). Frames are counted from the Open; times are
// microseconds on PulseAudio's clock.
//
//   NoStream    --Connect-->             Connecting      (a new stream, or the kept one asked where it is)
//   Kept        --Connect-->             Connecting
//   Connecting  --Ready-->               Playing         (a new stream: from its start)
//   Connecting  --KeptReady{read}-->     Halted{settled} (the kept stream: from its read index)
//   Playing     --Wrote{short}-->        Draining        (the last frame is written)
//   Draining    --Drained and LastDue--> Ended           (told: ended, once both have come, in either order)
//   Playing, Draining, Ended, Halted
//               --Halt-->                Halted{unsettled until Corked says what was heard}
//   Halted      --Corked / Recounted{read index}--> Halted{settled}
//   Halted      --Resume-->              Playing         (from the first frame not heard)
//   Playing, Draining --Unanswered-->    Lost            (the server did not take the stream up again)
//   Playing, Draining, Ended, Halted{settled}
//               --Keep-->                Kept            (corked and emptied, for the next Open)
//   any stream  --Gone-->                Lost            (told: lost, where the stream was the program's)
//   any         --Dropped-->             NoStream
//
// Each state holds the facts that belong to it, and the requests to the
// server and the timers that it started (Held): they are let go of when
// the state ends, so that no answer or alarm of a state reaches another.
// Every other event keeps the state.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora::audio::pulse {

using Usec = std::uint64_t;

// A request to the server or a timer, let go of (cancelled, freed) by
// `release` when its holder ends, unless it was forgotten first (its
// callback ran and let go of it).
class Held {
 public:
  using Release = void (*)(void* context, void* thing);
  Held() = default;
  Held(void* thing, Release release, void* context) : thing_(thing), release_(release), context_(context) {}
  Held(Held&& other) noexcept
      : thing_(std::exchange(other.thing_, nullptr)), release_(other.release_), context_(other.context_) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      Reset();
      thing_ = std::exchange(other.thing_, nullptr);
      release_ = other.release_;
      context_ = other.context_;
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { Reset(); }

  void* get() const { return thing_; }
  explicit operator bool() const { return thing_ != nullptr; }
  // Lets go of it now.
  void Reset() {
    if (thing_ != nullptr) release_(context_, std::exchange(thing_, nullptr));
  }
  // No longer held: whoever calls this lets go of it.
  void* Forget() { return std::exchange(thing_, nullptr); }

 private:
  void* thing_ = nullptr;
  Release release_ = nullptr;
  void* context_ = nullptr;
};

// What has been heard by when while playing, set whenever the server says
// what it has played: should the server go, playback went on from there.
struct PlayClock {
  std::int64_t frames = 0;  // heard by `time`
  Usec time = 0;
  std::int64_t start = 0;  // heard when playback started
  bool running = false;    // the server has said that it played more since
  unsigned requests = 0;   // the server's requests since playback started

  void Set(std::int64_t heard, Usec now) {
    frames = heard;
    time = now;
    if (frames > start) running = true;
  }
  // What has been heard by `now`, at `rate` frames a second.
  std::int64_t At(Usec now, int rate) const {
    if (!running || now < time) return frames;
    return frames + static_cast<std::int64_t>((now - time) * static_cast<Usec>(rate) / 1000000);
  }
};

struct NoStream {};
// Waiting for the server: a new stream to become ready, or the kept one to
// say where its read index is.
struct Connecting {};
// Writing what the server asks for.
struct Playing {
  PlayClock clock;
  Held clock_timing;       // the server asked what it has played, for the clock
  bool replace = false;    // the next write goes at the read index, over what the server holds
  Held refill;             // a write came up short: when the server must have more, ready or not
  Usec last_write = 0;     // when frames were last written; 0: none yet
  bool starved = false;    // nothing came for a while after a resume, before the clock ran
  bool held = false;       // a new stream, corked until it holds the server's first request
  Usec started_short = 0;  // a new stream started short of its first request, when; 0: not so
};

// A write came up short and its check is due at `now`. Before the server's
// clock runs, a stream that nothing has come for for `patience` since its
// last frames were written goes on without them: a new one (held, corked)
// starts with what it holds, and one that resumed is starved, and has
// silence until its clock runs. But only while the server still waits for
// what it asked for (`server_waits`): a check that comes late on a busy
// machine, once the request has been made whole, finds nothing short, and
// a starved stream would make the next request whole with silence, a gap
// where nothing was missing.
inline void CheckShort(Playing& playing, Usec now, Usec patience, bool server_waits) {
  if (playing.clock.running || playing.last_write == 0 || now < playing.last_write + patience || !server_waits) {
    return;
  }
  if (!playing.held) {
    playing.starved = true;
  } else if (playing.started_short == 0) {
    playing.started_short = now;
  }
}
// The last frame is written: waiting for it to be heard. It has been once
// the server has answered the drain (it has played out all that it held)
// and the time that its read index and its sink's delay leave has passed:
// either alone may come too early (PipeWire's service counts a frame as
// read some milliseconds before its sink plays it, more where its graph
// misses a cycle, and answers a drain asked for before a pause as soon as
// the stream resumes).
struct Draining {
  PlayClock clock;
  Held clock_timing;
  Held drain;
  bool drained = false;        // the drain was answered, or waited for long enough
  bool due = false;            // the last frame's time, by the read index, has passed
  Held end_timing;             // the server asked how far it has taken what was written
  std::int64_t end_read = -1;  // the last read index short of what was written, in bytes
  Held end_check;              // when the server is next asked
  Held end_alarm;              // when the last frame, taken, has been through the sink
  Held drain_wait;             // how long the drain's answer is waited for once the last frame is due
};
// The last frame was heard: waiting for a halt.
struct Ended {};
// Corked by a halt. Settled once the server's read index said what was
// heard: then what it holds beyond that is written over on resume. Until
// then, all that was written counts as heard, and `played` is what the
// server last said it had played.
struct Halted {
  bool settled = false;
  std::int64_t played = 0;
};
// Corked and emptied after a Close, for the next Open of the same format,
// until `give_back` rings.
struct Kept {
  Held give_back;
};
// Gone with the server, or not taken up again by it.
struct Lost {};

using State = std::variant<NoStream, Connecting, Playing, Draining, Ended, Halted, Kept, Lost>;

namespace event {
struct Connect {};
struct Ready {
  Usec now;
};
struct KeptReady {
  std::int64_t read;
};  // the server's read index, in frames
struct Wrote {
  std::int64_t frames;
  bool short_of_asked;
};
// The server played up to frame `played` of its stream by `now`: for the
// clock (Timed), or asked for what has been heard (Heard).
struct Timed {
  std::int64_t played;
  Usec now;
};
struct Heard {
  std::int64_t played;
  Usec now;
};
// The server answered the drain, or did not in the time it had.
struct Drained {};
// By the server's read index and its sink's delay, the last frame has been
// played.
struct LastDue {};
struct Halt {};
struct Corked {
  std::optional<std::int64_t> read;
};  // the halt's answer: the read index, if any
struct Recounted {
  std::optional<std::int64_t> read;
};
struct Resume {
  Usec now;
};
struct Unanswered {};
struct Keep {};
struct Gone {
  Usec now;
};
struct Dropped {};
}  // namespace event

using Event = std::variant<event::Connect, event::Ready, event::KeptReady, event::Wrote, event::Timed, event::Heard,
                           event::Drained, event::LastDue, event::Halt, event::Corked, event::Recounted, event::Resume,
                           event::Unanswered, event::Keep, event::Gone, event::Dropped>;

// What the program is to be told of an event.
struct Told {
  bool ended = false;
  bool lost = false;
};

// The stream's state and its count of frames since the Open: `written`
// those written that may still be heard, `heard` those heard, and `base` the
// server's frame index where the count starts.
struct Stream {
  State state;
  int rate = 0;
  std::int64_t written = 0;
  std::int64_t heard = 0;
  std::int64_t base = 0;

  // The one place where the state changes.
  Told Apply(const Event& event) {
    return std::visit([this](const auto& happened) { return On(happened); }, event);
  }

  bool Is(const auto& kind) const { return std::holds_alternative<std::decay_t<decltype(kind)>>(state); }
  template <class Kind>
  Kind* As() {
    return std::get_if<Kind>(&state);
  }
  // The clock of a stream that plays.
  PlayClock* Clock() {
    if (auto* playing = As<Playing>()) return &playing->clock;
    if (auto* draining = As<Draining>()) return &draining->clock;
    return nullptr;
  }
  // A stream the program plays through, halted or not.
  bool Open() const {
    return std::holds_alternative<Playing>(state) || std::holds_alternative<Draining>(state) ||
           std::holds_alternative<Ended>(state) || std::holds_alternative<Halted>(state);
  }
  bool Settled() const {
    const auto* halted = std::get_if<Halted>(&state);
    return halted == nullptr || halted->settled;
  }

 private:
  Told On(const event::Connect&) {
    if (Is(NoStream{}) || Is(Kept{})) state = Connecting{};
    return {};
  }
  Told On(const event::Ready& ready) {
    if (!Is(Connecting{})) return {};
    written = heard = base = 0;
    state = Playing{Started(ready.now), {}, false, {}, 0, false, true, 0};
    return {};
  }
  Told On(const event::KeptReady& ready) {
    if (!Is(Connecting{})) return {};
    written = heard = 0;
    base = ready.read;
    state = Halted{true, 0};
    return {};
  }
  Told On(const event::Wrote& wrote) {
    auto* playing = As<Playing>();
    if (playing == nullptr) return {};
    written += wrote.frames;
    playing->replace = false;
    if (wrote.short_of_asked) {
      Draining draining;
      draining.clock = playing->clock;
      draining.clock_timing = std::move(playing->clock_timing);
      state = std::move(draining);
    }
    return {};
  }
  Told On(const event::Timed& timed) {
    PlayClock* clock = Clock();
    if (clock != nullptr) clock->Set(std::clamp(timed.played - base, heard, written), timed.now);
    return {};
  }
  Told On(const event::Heard& asked) {
    PlayClock* clock = Clock();
    if (clock == nullptr) return {};
    heard = std::clamp(asked.played - base, heard, written);
    clock->Set(heard, asked.now);
    return {};
  }
  Told On(const event::Drained&) {
    auto* draining = As<Draining>();
    if (draining == nullptr) return {};
    draining->drained = true;
    return EndIfHeard();
  }
  Told On(const event::LastDue&) {
    auto* draining = As<Draining>();
    if (draining == nullptr) return {};
    draining->due = true;
    return EndIfHeard();
  }
  Told On(const event::Halt&) {
    if (const PlayClock* clock = Clock()) {
      state = Halted{false, clock->frames};
    } else if (Is(Ended{})) {
      state = Halted{false, heard};
    } else if (auto* halted = As<Halted>()) {
      halted->settled = false;
    }
    return {};
  }
  Told On(const event::Corked& corked) {
    auto* halted = As<Halted>();
    if (halted == nullptr) return {};
    if (corked.read) {
      HeardUpTo(*corked.read);
    } else {
      // A server that does not answer (a frozen one) still holds what it
      // took: all of it counts as heard until the server says what it
      // played, or is known to have gone with it.
      heard = written;
      halted->settled = false;
    }
    return {};
  }
  Told On(const event::Recounted& recounted) {
    if (!Is(Halted{}) || !recounted.read) return {};
    HeardUpTo(*recounted.read);
    return {};
  }
  Told On(const event::Resume& resume) {
    const auto* halted = As<Halted>();
    if (halted == nullptr) return {};
    state = Playing{Started(resume.now), {}, halted->settled, {}, 0, false, false, 0};
    return {};
  }
  Told On(const event::Unanswered&) {
    if (Clock() != nullptr) {
      written = heard;
      state = Lost{};
    }
    return {};
  }
  Told On(const event::Keep&) {
    if (Open() && Settled()) state = Kept{};
    return {};
  }
  Told On(const event::Gone& gone) {
    Told told;
    if (const PlayClock* clock = Clock()) {
      // Playback went on from the last time the server said what it had
      // played up to now, and stopped here; before the sound was known to
      // have started, nothing more is known to have been heard.
      heard = std::clamp(clock->At(gone.now, rate), heard, written);
    } else if (const auto* halted = As<Halted>(); halted != nullptr && !halted->settled) {
      // The stream went with what the server held: what the server last
      // said it had played is what was heard, though a little more may have
      // been.
      heard = std::clamp<std::int64_t>(halted->played, 0, written);
    }
    told.lost = Open();
    if (!Is(NoStream{})) {
      written = heard;
      state = Lost{};
    }
    return told;
  }
  Told On(const event::Dropped&) {
    state = NoStream{};
    return {};
  }

  Told EndIfHeard() {
    const auto& draining = std::get<Draining>(state);
    if (!draining.drained || !draining.due) return {};
    heard = written;
    state = Ended{};
    return {.ended = true};
  }

  PlayClock Started(Usec now) const {
    PlayClock clock;
    clock.start = heard;
    clock.Set(heard, now);
    return clock;
  }

  // The server's read index says how much it took to play, which is all
  // that will be heard. What it holds beyond that stays until playback
  // resumes, and is then written over: the next write lands at the read
  // index and counts on from the first frame not heard.
  void HeardUpTo(std::int64_t read) {
    heard = std::clamp<std::int64_t>(read - base, 0, written);
    written = heard;
    base = read - heard;
    std::get<Halted>(state).settled = true;
  }
};

}  // namespace velmora::audio::pulse
