#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "audio/engine/playback_rules.h"
#include "audio/host/decoder.h"

namespace velmora::audio {

// Reads a decoder ahead of the output, on a thread of its own, into a ring
// of fixed size: every read and seek of the decoder runs on that thread, so
// that neither a command nor the output ever waits for a slow disk.
//
// The ring is a single-producer single-consumer ring of blocks of frames,
// published and taken through two atomic counters; each block carries the
// generation it was read for and the frame it starts at. The decoder thread
// is the producer. The consumer is the output's pull (Take) and, while no
// pull runs, the command that moves the reading elsewhere (Restart): that
// drops what the ring holds and asks the thread to read from the new place.
// The thread publishes a block only while its generation is the one asked
// for, under a lock that Restart also takes, so that no frame read for an
// older place ever reaches Take; the pull takes no lock at all and never
// allocates, and never waits: where the ring runs short, the next block
// published makes an eventfd readable (ready()), which the output waits on.
//
// A thread stuck in a read is left behind when this closes: it shares the
// decoder and the ring with nobody else by then, and ends with them once the
// read returns.
class DecodeAhead {
 public:
  using Now = std::function<Clock::time_point()>;
  // How a run of frames ends.
  enum class End {
    kMore,  // more is to come
    kEnd,   // the decoder's own end, or a read error: the file ends there
    kCut,   // the place asked for could not be reached: nothing more to read
  };
  struct Taken {
    std::size_t frames = 0;
    End end = End::kMore;
  };

  // Reads from the first frame on, `ring_frames` (about that many) ahead.
  // `now` times the decoder's calls. With `sixteen_bits` (the decoder's
  // sound fits 16 bits a sample), the ring keeps the samples in 16 bits, and
  // Take gives each as the float that an output taking 16 bits turns into
  // the same 16 bits as the decoder's own float.
  DecodeAhead(std::unique_ptr<Decoder> decoder, int channels, bool sixteen_bits, std::int64_t ring_frames, Now now);
  // Ends the thread and waits for it, unless it is inside a decoder call
  // that does not return at once: that one is left behind.
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // With no Take running: Take goes on from `frame`, which is the end when
  // `at_end` (no read then).
  void Restart(std::int64_t frame, bool at_end);
  // Waits until the ring holds all it can for the place asked for (it is
  // full, or holds the end), at most `limit`, and no longer once a decoder
  // call has run for `patience`; whether it does.
  bool WaitFilled(std::chrono::milliseconds limit, std::chrono::milliseconds patience);
  // The output's side, one at a time: copies what the ring holds, up to
  // `frames` frames. It never waits and takes no lock; where it comes up
  // short, the next block makes ready() readable.
  Taken Take(float* interleaved, std::size_t frames);
  // An eventfd, readable once a block has come after a take that came up
  // short; whoever waits on it reads it. -1 where the system gave none.
  int ready() const;
  // When the decoder call running now began, on `now`; nothing while none runs.
  std::optional<Clock::time_point> CallStartedAt() const;
  // The frames the ring holds at most.
  std::int64_t capacity() const;

  struct Shared;

 private:
  // Copies what the ring holds, up to `frames` frames.
  Taken TakeReady(float* interleaved, std::size_t frames);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace velmora::audio
