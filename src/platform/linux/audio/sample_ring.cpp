/*
 * Moves samples in and out of a ring kept as a head index and a count. The write position is
 * worked out from both on each push, so a full ring and an empty one stay distinct.
 */
#include "audio/sample_ring.h"

#include <algorithm>

namespace velmora::audio {

std::size_t SampleRing::Push(const float* samples, std::size_t count) {
  count = std::min(count, space());
  const std::size_t capacity = samples_.size();
  std::size_t tail = (head_ + size_) % capacity;
  for (std::size_t done = 0; done < count;) {
    // A run stops where the storage ends: with capacity 8, tail 6 and count 5, the first copies 2
    // and the second 3 from index 0.
    const std::size_t run = std::min(count - done, capacity - tail);
    std::copy_n(samples + done, run, samples_.begin() + static_cast<std::ptrdiff_t>(tail));
    done += run;
    tail = (tail + run) % capacity;
  }
  size_ += count;
  return count;
}

std::size_t SampleRing::Pop(float* samples, std::size_t count) {
  count = std::min(count, size_);
  const std::size_t capacity = samples_.size();
  for (std::size_t done = 0; done < count;) {
    const std::size_t run = std::min(count - done, capacity - head_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(head_), run, samples + done);
    done += run;
    head_ = (head_ + run) % capacity;
  }
  size_ -= count;
  return count;
}

}  // namespace velmora::audio
