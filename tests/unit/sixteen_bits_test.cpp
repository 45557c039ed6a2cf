// Floats to the 16-bit samples a sound server takes.
#include "audio/common/sixteen_bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace velmora::audio {
namespace {

TEST(SixteenBits, RoundsToTheNearestStepAndClips) {
  constexpr float kStep = 1.0f / 32768.0f;
  struct Case {
    float in;
    std::int16_t out;
  };
  // Full scale is lopsided: -1.0 is exactly -32768, while 1.0 would be 32768 and is clipped to
  // 32767. A tie goes to the even step, so 2.5 steps give 2. NaN becomes silence.
  const std::vector<Case> cases = {
      {0.0f, 0},
      {kStep, 1},
      {-kStep, -1},
      {12345 * kStep, 12345},
      {-32768 * kStep, -32768},
      {0.49f * kStep, 0},
      {0.51f * kStep, 1},
      {-0.51f * kStep, -1},
      {2.5f * kStep, 2},
      {1.0f, 32767},
      {-1.0f, -32768},
      {1.7f, 32767},
      {-3.0f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // One at a time, and all at once, which takes the faster path for most.
  std::vector<float> in;
  for (const auto& c : cases) {
    in.push_back(c.in);
    // No case expects 99, so a sample left unwritten shows up as a failure.
    std::int16_t out = 99;
    ToSixteenBits(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::vector<std::int16_t> out(in.size(), 99);
  ToSixteenBits(in.data(), out.data(), in.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << "all at once: " << cases[i].in;
}

TEST(SixteenBits, EverySixteenBitValueComesBackExactly) {
  std::vector<float> in;
  // Dividing by a power of two is exact in a float for these values, so the round trip has no
  // rounding to excuse a difference.
  for (int value = -32768; value <= 32767; ++value) in.push_back(static_cast<float>(value) / 32768.0f);
  std::vector<std::int16_t> out(in.size());
  ToSixteenBits(in.data(), out.data(), in.size());
  // Index 0 holds -32768, so the index less 32768 is the value that went in.
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], static_cast<int>(i) - 32768);
}

}  // namespace
}  // namespace velmora::audio
