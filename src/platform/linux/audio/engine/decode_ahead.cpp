#include "audio/engine/decode_ahead.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "audio/common/sixteen_bits.h"
#include "process/signal_free_threads.h"

namespace velmora::audio {
namespace {

using End = DecodeAhead::End;

// The ring is this many blocks: it refills a block at a time.
constexpr std::size_t kBlocks = 16;
// Each side wakes the other only once half the ring is there for it: the
// thread, once the ring is full, sleeps until the output has taken half of
// it and then reads that half in one go, and an output that came up short
// hears that more is ready once half the ring is (or the sound's end). A
// wake-up costs far more than copying a block, and one each way for every
// block took more time than decoding. An output that has waited this long
// hears of every block, as it comes: where the reads are slow, it takes
// what there is rather than run low while a block waits in the ring.
constexpr std::size_t kHalf = kBlocks / 2;
constexpr auto kHungryLong = std::chrono::milliseconds(20);
constexpr std::size_t kMinBlockFrames = 64;
// On close, a decoder call that has not returned after this long is taken
// as stuck, and its thread is left behind.
constexpr auto kCloseWait = std::chrono::milliseconds(25);
constexpr Clock::rep kNoCall = std::numeric_limits<Clock::rep>::min();

// The thread sleeps on a counter that moves whenever there is something for
// it to do, and is woken by whoever moved it. The kernel's futex looks at the
// counter as it puts the thread to sleep, so that no wake-up is lost between
// the look and the sleep; waking it never blocks.
// Sleeps while the counter still reads `seen`.
void SleepWhile(std::atomic<std::uint32_t>& counter, std::uint32_t seen) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&counter), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void Wake(std::atomic<std::uint32_t>& counter) {
  counter.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&counter), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

struct Block {
  std::uint64_t generation = 0;
  std::size_t frames = 0;
  End end = End::kMore;  // the frames of its generation end with this block
};

}  // namespace

struct DecodeAhead::Shared {
  Shared(std::unique_ptr<Decoder> read_from, int channel_count, bool in_sixteen_bits, std::size_t frames_a_block,
         Now clock)
      : decoder(std::move(read_from)),
        channels(static_cast<std::size_t>(channel_count)),
        sixteen_bits(in_sixteen_bits),
        block_frames(frames_a_block),
        now(std::move(clock)),
        floats(new float[(sixteen_bits ? 1 : kBlocks) * block_frames * channels]),
        shorts(sixteen_bits ? new std::int16_t[kBlocks * block_frames * channels] : nullptr),
        blocks(new Block[kBlocks]),
        ready(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Shared() {
    if (ready >= 0) close(ready);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Where the thread reads the block at `block` into.
  float* read_into(std::uint64_t block) { return sixteen_bits ? floats.get() : data(block); }
  float* data(std::uint64_t block) { return floats.get() + (block % kBlocks) * block_frames * channels; }
  std::int16_t* data16(std::uint64_t block) { return shorts.get() + (block % kBlocks) * block_frames * channels; }

  const std::unique_ptr<Decoder> decoder;  // the thread's alone
  const std::size_t channels;
  // Sound that 16-bit samples carry as well as the file does is kept in the
  // ring as those, at half the memory: read as floats into a block's worth
  // of its own, then rounded as an output that takes 16 bits rounds, and
  // taken out as floats again that such an output turns back into the very
  // same samples (a step of 1/32768, which a float holds exactly).
  const bool sixteen_bits;
  const std::size_t block_frames;
  const Now now;
  // Left uninitialised: a page counts towards the memory in use once written.
  const std::unique_ptr<float[]> floats;         // the ring, or the one block read into
  const std::unique_ptr<std::int16_t[]> shorts;  // the ring in 16 bits
  const std::unique_ptr<Block[]> blocks;

  std::atomic<std::uint64_t> published{0};  // blocks, since the start
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint32_t> wake{0};  // moves when there is room in the ring, or a request
  // Readable once a block is published after a take came up short (-1
  // where the system gave no eventfd: outputs then wait on their own clock).
  const int ready;
  std::atomic<bool> hungry{false};          // a take came up short since the last block
  std::atomic<Clock::rep> hungry_since{0};  // when the last take that came up short did, on `now`
  std::atomic<Clock::rep> call_started{kNoCall};
  // The consumer's own: the generation it takes, how far into the block at
  // `taken` it is, and how its frames ended.
  std::atomic<std::uint64_t> wanted{0};
  std::atomic<std::size_t> offset{0};
  std::atomic<End> ended{End::kMore};

  // The requests, and what the thread tells about itself; never held across
  // a decoder call.
  std::mutex mutex;
  std::condition_variable changed;  // idle or finished
  std::uint64_t generation = 0;
  std::int64_t from = 0;
  bool at_end = false;
  bool quit = false;
  bool idle = false;  // the ring holds all it can for the generation asked for
  bool finished = false;
};

namespace {

using Shared = DecodeAhead::Shared;

// Runs a decoder call with its start on the clock, for whoever watches for
// one that does not return.
template <typename Call>
auto Timed(Shared& s, Call call) {
  s.call_started.store(s.now().time_since_epoch().count(), std::memory_order_release);
  const auto result = call();
  s.call_started.store(kNoCall, std::memory_order_release);
  return result;
}

bool Asked(Shared& s, std::uint64_t generation) {
  std::lock_guard lock(s.mutex);
  return s.quit || s.generation != generation;
}

enum class Move { kThere, kUnreachable, kAskedElsewhere };

// Moves the decoder, which reads `at` next (-1: unknown), to `target`. Where
// it cannot seek there, the nearest place that can be reached is the target
// itself, read up to from the start.
Move MoveTo(Shared& s, std::uint64_t generation, std::int64_t& at, std::int64_t target) {
  if (at == target) return Move::kThere;
  if (Timed(s, [&] { return s.decoder->Seek(target); })) {
    at = target;
    return Move::kThere;
  }
  at = -1;
  if (!Timed(s, [&] { return s.decoder->Seek(0); })) return Move::kUnreachable;
  at = 0;
  // The block at `published` is the thread's until it is published: the
  // frames on the way are read into it and dropped.
  float* scratch = s.read_into(s.published.load(std::memory_order_relaxed));
  while (at < target) {
    if (Asked(s, generation)) return Move::kAskedElsewhere;
    const auto want = std::min<std::int64_t>(static_cast<std::int64_t>(s.block_frames), target - at);
    const std::int64_t read = Timed(s, [&] { return s.decoder->Read(scratch, want); });
    if (read <= 0) return Move::kUnreachable;
    at += std::min(read, want);
  }
  return Move::kThere;
}

// Publishes the block at `published` for `generation`, unless another has
// been asked for since.
void Publish(Shared& s, std::uint64_t generation, std::size_t frames, End end) {
  std::lock_guard lock(s.mutex);
  if (s.quit || s.generation != generation) return;
  const std::uint64_t slot = s.published.load(std::memory_order_relaxed);
  if (slot - s.taken.load(std::memory_order_acquire) >= kBlocks) return;
  s.blocks[slot % kBlocks] = {generation, frames, end};
  s.published.store(slot + 1, std::memory_order_seq_cst);
  if (end == End::kMore && slot + 1 - s.taken.load(std::memory_order_seq_cst) < kHalf &&
      (!s.hungry.load(std::memory_order_seq_cst) ||
       s.now() - Clock::time_point(Clock::duration(s.hungry_since.load(std::memory_order_relaxed))) < kHungryLong)) {
    return;
  }
  // Either the take that came up short sees this block, or this sees that
  // it did: both sides write first and then look at the other's.
  if (s.hungry.exchange(false, std::memory_order_seq_cst) && s.ready >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(s.ready, &one, sizeof one);
  }
}

void Run(Shared& s) {
  std::uint64_t generation = 0;
  std::int64_t at = 0;    // the frame the decoder reads next; -1: not known
  std::int64_t next = 0;  // the first frame not yet read for this generation
  bool done = false;      // this generation has nothing more to read
  while (true) {
    const std::uint32_t seen = s.wake.load(std::memory_order_acquire);
    bool at_end = false;
    bool moved = false;
    bool full = false;
    {
      std::lock_guard lock(s.mutex);
      if (s.quit) break;
      if (s.generation != generation) {
        generation = s.generation;
        next = s.from;
        at_end = s.at_end;
        moved = true;
        done = false;
      }
      full = s.published.load(std::memory_order_relaxed) - s.taken.load(std::memory_order_acquire) >= kBlocks;
      if ((done || full) && !moved) s.idle = true;
    }
    if (moved) {
      const Move move = at_end ? Move::kUnreachable : MoveTo(s, generation, at, next);
      if (move == Move::kAskedElsewhere) continue;
      if (move == Move::kUnreachable) {
        Publish(s, generation, 0, at_end ? End::kEnd : End::kCut);
        done = true;
      }
      continue;
    }
    if (done || full) {
      s.changed.notify_all();
      SleepWhile(s.wake, seen);
      std::lock_guard lock(s.mutex);
      s.idle = false;
      continue;
    }
    const std::uint64_t slot = s.published.load(std::memory_order_relaxed);
    float* data = s.read_into(slot);
    std::size_t filled = 0;
    End end = End::kMore;
    while (filled < s.block_frames) {
      const auto want = static_cast<std::int64_t>(s.block_frames - filled);
      // A read error ends the sound as its end would: what was read plays.
      const std::int64_t read = Timed(s, [&] { return s.decoder->Read(data + filled * s.channels, want); });
      if (read <= 0) {
        end = End::kEnd;
        break;
      }
      filled += static_cast<std::size_t>(std::min(read, want));
    }
    if (s.sixteen_bits) ToSixteenBits(data, s.data16(slot), filled * s.channels);
    at = at < 0 ? at : at + static_cast<std::int64_t>(filled);
    next += static_cast<std::int64_t>(filled);
    Publish(s, generation, filled, end);
    done = end != End::kMore;
  }
  {
    std::lock_guard lock(s.mutex);
    s.finished = true;
  }
  s.changed.notify_all();
}

}  // namespace

DecodeAhead::DecodeAhead(std::unique_ptr<Decoder> decoder, int channels, bool sixteen_bits, std::int64_t ring_frames,
                         Now now)
    : shared_(std::make_shared<Shared>(
          std::move(decoder), channels, sixteen_bits,
          std::max(kMinBlockFrames, static_cast<std::size_t>(std::max<std::int64_t>(ring_frames, 0)) / kBlocks + 1),
          std::move(now))) {
  process::SignalFreeThreads signal_free;
  thread_ = std::thread([shared = shared_] { Run(*shared); });
}

DecodeAhead::~DecodeAhead() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    s.quit = true;
  }
  Wake(s.wake);
  bool finished = false;
  {
    std::unique_lock lock(s.mutex);
    finished = s.changed.wait_for(lock, kCloseWait, [&s] { return s.finished; });
  }
  // Stuck in a read: it holds the decoder and the ring, and lets them go
  // once the read returns, by which time nobody looks at what it read.
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void DecodeAhead::Restart(std::int64_t frame, bool at_end) {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    ++s.generation;
    s.from = frame;
    s.at_end = at_end;
    s.idle = false;
    s.wanted.store(s.generation, std::memory_order_relaxed);
    s.offset.store(0, std::memory_order_relaxed);
    s.ended.store(End::kMore, std::memory_order_relaxed);
    // Taken, as far as the ring is concerned: dropped.
    s.taken.store(s.published.load(std::memory_order_relaxed), std::memory_order_release);
  }
  Wake(s.wake);
}

bool DecodeAhead::WaitFilled(std::chrono::milliseconds limit, std::chrono::milliseconds patience) {
  Shared& s = *shared_;
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(s.mutex);
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    if (s.changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, patience),
                           [&s] { return s.idle || s.finished; })) {
      return s.idle;
    }
    // A call that has run this long is a stall, which nothing waits for.
    const auto call_started = CallStartedAt();
    if (call_started && s.now() - *call_started >= patience) return false;
  }
}

DecodeAhead::Taken DecodeAhead::Take(float* interleaved, std::size_t frames) {
  Shared& s = *shared_;
  Taken result = TakeReady(interleaved, frames);
  if (result.frames == frames || result.end != End::kMore) return result;
  // Short: a block to come makes `ready` readable. A block published
  // between the look above and this is taken now.
  if (!s.hungry.load(std::memory_order_relaxed)) {
    s.hungry_since.store(s.now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  s.hungry.store(true, std::memory_order_seq_cst);
  const Taken more = TakeReady(interleaved + result.frames * s.channels, frames - result.frames);
  result.frames += more.frames;
  result.end = more.end;
  return result;
}

int DecodeAhead::ready() const { return shared_->ready; }

DecodeAhead::Taken DecodeAhead::TakeReady(float* interleaved, std::size_t frames) {
  Shared& s = *shared_;
  if (const End ended = s.ended.load(std::memory_order_relaxed); ended != End::kMore) return {0, ended};
  const std::uint64_t wanted = s.wanted.load(std::memory_order_relaxed);
  const std::uint64_t was_taken = s.taken.load(std::memory_order_relaxed);
  const std::uint64_t published = s.published.load(std::memory_order_seq_cst);
  std::uint64_t taken = was_taken;
  std::size_t offset = s.offset.load(std::memory_order_relaxed);
  Taken result;
  while (result.frames < frames && taken < published && result.end == End::kMore) {
    const Block& block = s.blocks[taken % kBlocks];
    // (A block for another place never gets this far; this is the last guard.)
    if (block.generation == wanted) {
      const std::size_t count = std::min(frames - result.frames, block.frames - offset);
      float* out = interleaved + result.frames * s.channels;
      if (s.sixteen_bits) {
        FromSixteenBits(s.data16(taken) + offset * s.channels, out, count * s.channels);
      } else {
        std::memcpy(out, s.data(taken) + offset * s.channels, count * s.channels * sizeof(float));
      }
      result.frames += count;
      offset += count;
      if (offset < block.frames) break;
      result.end = block.end;
    }
    ++taken;
    offset = 0;
  }
  s.offset.store(offset, std::memory_order_relaxed);
  if (result.end != End::kMore) s.ended.store(result.end, std::memory_order_relaxed);
  if (taken != was_taken) {
    s.taken.store(taken, std::memory_order_release);
    if (published - taken <= kHalf) Wake(s.wake);
  }
  return result;
}

std::optional<Clock::time_point> DecodeAhead::CallStartedAt() const {
  const Clock::rep started = shared_->call_started.load(std::memory_order_acquire);
  if (started == kNoCall) return std::nullopt;
  return Clock::time_point(Clock::duration(started));
}

std::int64_t DecodeAhead::capacity() const { return static_cast<std::int64_t>(kBlocks * shared_->block_frames); }

}  // namespace velmora::audio
