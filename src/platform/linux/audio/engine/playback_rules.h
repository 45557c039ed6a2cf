#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace velmora::audio {

using Clock = std::chrono::steady_clock;

enum class Mode { kStopped, kPlaying, kPaused };

// The media device's state, and every way it changes. Positions are frames.
//
//   Stopped{position}  --Play-->            Playing{start = position}
//   Paused{position}   --Play-->            Playing{start = position}
//   Playing            --Pulled(last)-->    Playing{drained}
//   Playing            --Pause / Stop-->    Halting{kPaused / kStopped}
//   Playing{drained}   --LastHeard-->       Halting{kEnded}
//   Playing            --Lost-->            Halting{kLost}       (failure set)
//   Playing            --Started(failed)--> Stopped{start}       (failure set)
//   Halting{why}       --Halted{heard}-->   Paused or Stopped{what was heard}
//   Paused             --Stop-->            Stopped{position}
//   any but Halting    --Seek{frame}-->     Stopped{frame}
//   Stopped or Paused  --Recounted{heard}-> the same, at what was heard
//
// Halting is playback that is over while its output still runs: the output
// is halted next (by the command that asked, or by the housekeeper when the
// end or a failure came from the output), and what it heard is the
// position. Every other event keeps the state and updates the data beside it.
//
// The output counts silence as heard too: where the decoder had nothing
// ready for a pull, the pull was filled with silence, and the gaps so made
// are kept, by where they fall in what the output pulled, so that the
// position is the media frames heard, the gaps left out.
enum class Over { kPaused, kStopped, kEnded, kLost };

struct Stopped {
  std::int64_t position = 0;  // where play starts
};
struct Paused {
  std::int64_t position = 0;
};
struct Playing {
  std::int64_t start = 0;  // where this playback started
  bool drained = false;    // the decoder has given its last frame
  Clock::time_point last_pull;
};
struct Halting {
  Over why = Over::kStopped;
  std::int64_t start = 0;
};
using Playback = std::variant<Stopped, Paused, Playing, Halting>;

// Silence given to the output: `frames` of it after the first `at` frames
// that the output pulled.
struct Gap {
  std::int64_t at = 0;
  std::int64_t frames = 0;
};

struct DeviceState {
  // Gaps kept at most; a gap is forgotten once it is surely heard, so that
  // only those in the output's buffer count against this.
  static constexpr std::size_t kGaps = 16;

  Playback playback;
  // The output: open (running while Playing or Halting, halted otherwise) or closed.
  bool output_open = false;
  // The media frame at which the output's count of heard frames starts,
  // were there no gaps.
  std::int64_t origin = 0;
  std::int64_t buffered = 0;  // what the output holds between a pull and the speakers
  std::int64_t pulled = 0;    // frames the output pulled, silence too, on its count
  std::array<Gap, kGaps> gaps{};
  std::size_t gap_count = 0;
  Clock::time_point idle_since;  // the output halted then
  // Whether the output's count of heard frames is known to be right. After a
  // halt that the output could not confirm (a frozen sound server), it is
  // not, and `counted` is the position it gave (-1 once moved since): the
  // output stays open, since
  // closing it would lose what it held, and is asked again before it plays.
  bool count_settled = true;
  std::int64_t counted = 0;
  // The decoder.
  std::int64_t length = 0;    // frames; set to the truth once the end is reached
  std::int64_t next = 0;      // the frame the output pulls next
  bool decoder_lost = false;  // a read did not return in time: the decoder gives nothing more
  // Why the last playback failed, in plain words; empty when it did not.
  std::string failure;
};

namespace event {
struct Play {
  Clock::time_point now;
};
struct Opening {};  // a fresh output is being opened: it counts from the start
struct Started {
  bool ok;
  std::int64_t buffered;
  std::string failure;
};
struct Pause {};
struct Stop {};
struct Seek {
  std::int64_t frame;
  std::int64_t heard;
};
// How the frames of a pull end, when they end.
enum class Last {
  kNo,
  kEnd,  // the file ends there, whatever its header said
  kCut,  // nothing more can be read: play ends there, but the file is as long as it was
};
// The output pulled `frames` of the media and then `silence`, for want of
// frames ready; `last` when the frames end with these.
struct Pulled {
  std::int64_t frames;
  std::int64_t silence;
  Last last;
  Clock::time_point now;
};
struct LastHeard {};
struct Lost {
  std::string failure;
};
struct Halted {
  std::int64_t heard;
  Clock::time_point now;
  bool settled = true;
};
// The output, asked again after a halt it could not confirm, heard this.
struct Recounted {
  std::int64_t heard;
  bool settled;
};
// The decoder reads from `frame` on for the next pull.
struct Rewound {
  std::int64_t frame;
};
// A read did not return in time: the decoder is given up.
struct ReadGivenUp {};
struct Closed {};
}  // namespace event

using Event = std::variant<event::Play, event::Opening, event::Started, event::Pause, event::Stop, event::Seek,
                           event::Pulled, event::LastHeard, event::Lost, event::Halted, event::Recounted,
                           event::Rewound, event::ReadGivenUp, event::Closed>;

// The one place where the state changes.
void Apply(DeviceState& state, const Event& event);

// Queries, which change nothing.
Mode ModeOf(const DeviceState& state);
// Whether the position depends on what the output has heard: it runs.
bool OutputCounts(const DeviceState& state);
// What has been heard: while playing, the frame at the speakers, given what
// the output says it heard; otherwise the first frame not heard.
std::int64_t PositionOf(const DeviceState& state, std::int64_t heard);
// Whether the output may be closed now: it is open, nothing plays, and its
// count of heard frames is settled.
bool OutputClosable(const DeviceState& state);

}  // namespace velmora::audio
