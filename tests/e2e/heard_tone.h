#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "measured_media.h"
#include "sink_recording.h"

namespace velmora::test {

// Checks that the 441 Hz tone of the measured media was heard whole and
// once, however often it stopped: its 10 ms steps at the tone's loudness
// add up to its length, and its phase holds in every step, since a frame
// lost or played twice puts every step after it out of phase.
inline void ExpectTheToneHeardOnce(const RecordedSound& recording) {
  // The sound without its pauses and gaps: a 16-bit decoder gives a frame of
  // 0 now and then where the tone crosses zero, so only runs of silence of a
  // millisecond or more go.
  constexpr std::size_t kGapFrames = MeasuredMedia::kRate / 1000;
  RecordedSound sound;
  sound.channels = recording.channels;
  const auto keep = [&](std::size_t from, std::size_t to) {
    const auto channels = static_cast<std::size_t>(sound.channels);
    sound.samples.insert(sound.samples.end(), recording.samples.begin() + static_cast<long>(from * channels),
                         recording.samples.begin() + static_cast<long>(to * channels));
  };
  for (std::size_t i = 0; i < recording.frames();) {
    std::size_t end = i;
    while (end < recording.frames() && recording.Silent(end)) ++end;
    if (end == i) {
      keep(i, i + 1);
      ++end;
    } else if (i > 0 && end < recording.frames() && end - i < kGapFrames) {
      keep(i, end);
    }
    i = end;
  }

  constexpr std::size_t kStep = MeasuredMedia::kRate / 100;
  std::vector<std::size_t> loud;
  for (std::size_t at = 0; at + kStep <= sound.frames(); at += kStep) {
    if (sound.Rms(0, at, at + kStep) > 0.3) loud.push_back(at);
  }
  ASSERT_FALSE(loud.empty());
  EXPECT_NEAR(static_cast<double>(loud.size()) / 100.0, MeasuredMedia::kToneSeconds, 0.02);

  const std::size_t first = loud.front() + kStep;
  const auto error = [&sound](std::size_t from, std::size_t to, long phase) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
      const double d = sound.at(i, 0) - MeasuredMedia::Tone441(static_cast<long>(i) + phase);
      sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  long phase = 0;
  for (long candidate = 1; candidate < 100; ++candidate) {
    if (error(first, first + 4 * kStep, candidate) < error(first, first + 4 * kStep, phase)) phase = candidate;
  }
  std::vector<std::size_t> out_of_phase;
  for (std::size_t at = first; at + 2 * kStep <= loud.back(); at += kStep) {
    if (error(at, at + kStep, phase) > 0.05) out_of_phase.push_back(at);
  }
  EXPECT_TRUE(out_of_phase.empty()) << out_of_phase.size() << " steps out of phase, the first at frame "
                                    << out_of_phase.front() << " of the sound heard";
}

}  // namespace velmora::test
