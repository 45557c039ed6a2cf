// Telling MPEG audio from bytes that only hold something like a frame header.
#include "audio/host/mpeg_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmora::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo: 417 bytes a frame.
constexpr std::uint8_t kLayer3[] = {0xFF, 0xFB, 0x90, 0x44};
// MPEG-2 layer III, 64 kbit/s, 22.05 kHz, mono: 208 bytes a frame.
constexpr std::uint8_t kMono22k[] = {0xFF, 0xF3, 0x80, 0xC4};

// The length counts the four header bytes and need not match what the header implies, so a case
// can put the next header in the wrong place. The filler 0x55 can't be taken for the start of a
// header, which begins with 0xFF.
Bytes Frames(const std::uint8_t (&header)[4], std::size_t length, int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) {
    bytes.insert(bytes.end(), header, header + 4);
    bytes.insert(bytes.end(), length - 4, 0x55);
  }
  return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The standard fixes the sequence mt19937 gives for a seed, so a failing seed fails again on each
// run.
Bytes Random(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Four agreeing frames are enough anywhere within the searched bytes; three are enough only if
// they reach the end of the file, apart from a trailing tag. With frames 418 bytes apart, the
// header still implies 417, where a filler byte stands instead of the next header.
TEST(MpegFrames, ARunOfAgreeingFramesIsMpegAudio) {
  const Bytes four = Frames(kLayer3, 417, 4);
  const Bytes tag = {'T', 'A', 'G', 'x', 'y'};
  struct Case {
    const char* name;
    Bytes bytes;
    bool ends_file;
    bool mpeg;
  };
  const Case cases[] = {
      {"four frames", four, false, true},
      {"mono MPEG-2 frames", Frames(kMono22k, 208, 4), false, true},
      {"after leading zeros", Bytes(3000, 0) + four, false, true},
      {"after leading junk", Random(7, 3000) + four, false, true},
      {"after more junk than is searched", Bytes(kMpegSearchBytes, 0) + four, false, false},
      {"three frames that end the file", Frames(kLayer3, 417, 3), true, true},
      {"three frames and an ID3v1 tag that end the file", Frames(kLayer3, 417, 3) + tag, true, true},
      {"three frames, the file going on", Frames(kLayer3, 417, 3), false, false},
      {"three frames, then other bytes", Frames(kLayer3, 417, 3) + Bytes(500, 0), true, false},
      {"frames that disagree on the sample rate", Frames(kLayer3, 417, 2) + Frames(kMono22k, 208, 2), false, false},
      {"headers a byte off where the frame ends", Frames(kLayer3, 418, 4), false, false},
      {"a header with a reserved bit rate", Frames({0xFF, 0xFB, 0xF0, 0x44}, 417, 4), false, false},
      {"nothing", {}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HoldsMpegFrameRun(c.bytes, c.ends_file), c.mpeg) << c.name;
  }
}

TEST(MpegFrames, FromTheFirstByteOnlyARunThatStartsThereCounts) {
  const Bytes four = Frames(kLayer3, 417, 4);
  // The third argument ties the run to the first byte. In return, two frames that fill the whole
  // file are enough, where the free search wants three.
  EXPECT_TRUE(HoldsMpegFrameRun(four, false, true));
  EXPECT_TRUE(HoldsMpegFrameRun(Frames(kLayer3, 417, 2), true, true)) << "a file of two frames";
  // A WAV file's header, say, before frames that its data happens to hold.
  EXPECT_FALSE(HoldsMpegFrameRun(Bytes{'R', 'I', 'F', 'F'} + four, false, true));
  // A single zero in front is refused here, though the free search accepts 3000 of them.
  EXPECT_FALSE(HoldsMpegFrameRun(Bytes(1, 0) + four, false, true));
}

TEST(MpegFrames, RandomBytesAreNot) {
  // The eleven set bits that open a header turn up by chance at about one position in 2048, some
  // 500 times in each of these buffers, so a lone match must not count. Passing true for the end
  // of the file also lets the shorter closing run count, the easier one to hit by accident.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    EXPECT_FALSE(HoldsMpegFrameRun(Random(seed, 1 << 20), true)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace velmora::audio
