// Every decoder counts frames from the first sample that is heard, whatever
// the container's timestamps say: the stream's start time, the codec's
// priming and padding are taken out, and a read after Seek(n) gives what a
// read from the start gives from frame n on. Lossless files bit for bit,
// lossy ones to within the codec's precision and without a shift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/host/decoder.h"
#include "measured_media.h"

namespace velmora {
namespace {

using test::MeasuredMedia;

// Reads to the end, a thousand frames at a time so that reads straddle the
// codec's own frames; at most a minute.
std::vector<float> ReadToTheEnd(audio::Decoder& decoder) {
  const auto channels = static_cast<std::size_t>(decoder.format().channels);
  std::vector<float> all;
  std::vector<float> chunk(1000 * channels);
  while (all.size() < 60u * 44100u * channels) {
    const auto got = decoder.Read(chunk.data(), 1000);
    EXPECT_GE(got, 0) << "a read failed after " << all.size() / channels << " frames";
    if (got <= 0) break;
    all.insert(all.end(), chunk.begin(), chunk.begin() + got * static_cast<std::int64_t>(channels));
  }
  return all;
}

// Where two reads part: the first frame at which any channel differs by more
// than `tolerance`, and the largest difference.
struct Parting {
  long frame = -1;
  double largest = 0;
};

Parting Compare(const std::vector<float>& got, const float* want, std::size_t frames, int channels, double tolerance) {
  Parting parting;
  const auto n = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < frames * n; ++i) {
    const double difference = std::fabs(double{got[i]} - double{want[i]});
    parting.largest = std::max(parting.largest, difference);
    if (difference > tolerance && parting.frame < 0) parting.frame = static_cast<long>(i / n);
  }
  return parting;
}

// A sample of interleaved stereo.
float At(const std::vector<float>& samples, long frame, int channel) {
  return samples[static_cast<std::size_t>(2 * frame + channel)];
}

struct Case {
  const char* file;
  // What a read from the start may differ from the tone by, and what a read
  // after a seek may differ from the read from the start by; 0 for the
  // 16-bit ramp, which must come out exact.
  double against_tone;
  double after_seek;
  // How many frames the read from the start may be longer than the tone:
  // what the file does not say is padding (MP2 in MPEG-TS records none).
  long padding = 0;
  // The codec's own delay, where the container records none to take out.
  long delay = 0;
};

// AAC fills some bands with noise from a generator that a seek does not
// wind back: a shift of one frame differs from the tone by 0.03.
constexpr double kNoise = 0.01;

void PrintTo(const Case& c, std::ostream* out) { *out << c.file; }

class DecoderPositions : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderPositions, ASeekGivesWhatAReadFromTheStartGives) {
  const Case& c = GetParam();
  const bool lossless = c.after_seek == 0;
  const auto path = MeasuredMedia::Get()[c.file].string();
  auto opened = audio::OpenDecoder(path);
  ASSERT_NE(opened.decoder, nullptr) << opened.reason;
  auto& decoder = *opened.decoder;
  const int channels = decoder.format().channels;
  ASSERT_EQ(channels, 2);
  const int rate = decoder.format().rate;
  const long tone_frames = long{MeasuredMedia::kToneSeconds} * rate;
  const auto whole = ReadToTheEnd(decoder);
  const long frames = static_cast<long>(whole.size()) / channels;

  // From the start: the file's first frame first, and its last frame last.
  if (lossless) {
    ASSERT_EQ(frames, MeasuredMedia::kRamp16Frames);
    for (long i = 0; i < frames; ++i) {
      const long heard = MeasuredMedia::Ramp16Frame(At(whole, i, 0), At(whole, i, 1));
      ASSERT_EQ(heard, i) << "frame " << i << " is " << At(whole, i, 0) << ", " << At(whole, i, 1);
    }
  } else {
    EXPECT_GE(frames, tone_frames);
    EXPECT_LE(frames, tone_frames + c.padding);
    // Away from its ends the tone is in phase with the file's: a priming
    // left in, or a start time taken out twice, shifts it.
    double error = 0;
    long compared = 0;
    for (long i = 4096; i < tone_frames - 4096; ++i) {
      for (int channel = 0; channel < 2; ++channel) {
        const double d = At(whole, i, channel) - MeasuredMedia::Tone441(i - c.delay, rate);
        error += d * d;
        ++compared;
      }
    }
    EXPECT_LT(std::sqrt(error / static_cast<double>(compared)), c.against_tone);
  }

  // Backwards and forwards, at codec frame boundaries and between them, to
  // the last frame and to the end; then once more on a decoder that has
  // read nothing yet.
  std::vector<long> seeks = {44100, 1, 0, 1152, 100001, 1024, frames - 4097, 333, 150000, frames - 1, frames, 60000};
  for (const long target : seeks) {
    SCOPED_TRACE("Seek(" + std::to_string(target) + ")");
    ASSERT_TRUE(decoder.Seek(target));
    const auto after = ReadToTheEnd(decoder);
    ASSERT_EQ(static_cast<long>(after.size()) / channels, frames - target);
    const auto parting = Compare(after, whole.data() + target * channels, static_cast<std::size_t>(frames - target),
                                 channels, c.after_seek);
    EXPECT_EQ(parting.frame, -1) << "parts at frame " << target + parting.frame << " by " << parting.largest;
  }
  auto fresh = audio::OpenDecoder(path);
  ASSERT_NE(fresh.decoder, nullptr);
  ASSERT_TRUE(fresh.decoder->Seek(88200));
  const auto after = ReadToTheEnd(*fresh.decoder);
  ASSERT_EQ(static_cast<long>(after.size()) / channels, frames - 88200);
  const auto parting =
      Compare(after, whole.data() + 88200 * channels, static_cast<std::size_t>(frames - 88200), channels, c.after_seek);
  EXPECT_EQ(parting.frame, -1) << "parts at frame " << 88200 + parting.frame << " by " << parting.largest;
}

INSTANTIATE_TEST_SUITE_P(Files, DecoderPositions,
                         ::testing::Values(Case{"ramp16.wav", 0, 0}, Case{"ramp16.flac", 0, 0},
                                           Case{"ramp16-late.mkv", 0, 0}, Case{"tone441.ogg", 0.01, 1e-3},
                                           Case{"tone441-live.ogg", 0.01, 1e-3}, Case{"tone441.opus", 0.01, 1e-3},
                                           Case{"tone441-live.opus", 0.01, 1e-3}, Case{"tone441.webm", 0.01, 1e-3},
                                           Case{"tone441.mp3", 0.03, 1e-3}, Case{"tone441.m4a", 0.01, kNoise},
                                           Case{"tone441-late.mkv", 0.01, kNoise, 1776, 1024},
                                           Case{"tone441.ts", 0.01, 1e-3, 1008, 481}),
                         [](const auto& test) {
                           std::string name = test.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace velmora
