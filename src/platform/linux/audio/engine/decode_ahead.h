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
// allocates. Outputs pull in bursts (a sound server fills its whole buffer
// when it starts, seconds of sound, as fast as the connection takes it),
// faster than any decoder: a pull that finds the ring short while the
// thread is at work waits for its next block, a little at most, on a futex,
// as it waited for the decoder's call itself when it decoded on its own.
// It does not wait for a read that has stalled.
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
  // full, or holds the end), at most `limit`; whether it does.
  bool WaitFilled(std::chrono::milliseconds limit);
  // The output's side, one at a time: copies up to `frames` frames. Where
  // the ring runs short while the decoder's thread is at work, waits for it
  // up to `patience` a block; not for a decoder call that has already run
  // that long, and never for a lock.
  Taken Take(float* interleaved, std::size_t frames, std::chrono::milliseconds patience);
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
