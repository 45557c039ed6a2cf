#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// Media made to be measured in a recording, at 44.1 kHz:
// - "ramp-<seconds>.wav" (4 and 8 s): float stereo whose every sample tells
//   its own frame, RampFrame() reads it back;
// - "dc-<frames>.wav": float stereo at one level, ShortFiles() says which;
// - "surround.<wav|flac|ogg|m4a>": 5.1 in three parts of 0.4 s, a tone in one
//   channel each: 660 Hz front right, 440 Hz front centre, 80 Hz LFE;
// - "seven-one.flac": 7.1, 0.5 s of 440 Hz in the side right channel only;
// - "mono.wav": 0.5 s of 440 Hz;
// - "headerless-vbr.mp3": 5 s of 440 Hz, VBR MP3 without a Xing or Info header;
// - "ramp16.<wav|flac>" and "ramp16-late.mkv" (FLAC whose stream starts at
//   1.4 s): 4 s of 16-bit stereo that counts its frames, Ramp16Frame() reads
//   it back;
// - "tone441.<ogg|opus|mp3|m4a|ts|webm>", and "tone441-live.<ogg|opus>" (the
//   granule positions of a stream cut from a live one, starting at 1.4 s) and
//   "tone441-late.mkv" (AAC from 1.4 s): 4 s of 441 Hz stereo, whose every
//   frame k is 0.5 sin(2 pi k / 100), in the lossy codecs and containers as
//   ffmpeg writes them ("tone441.ts" is MP2 in MPEG-TS, which starts at 1.4 s).
// Every tone is at half scale. They are made with the other media, once per
// ctest run, into the folder "measured" beside them (see MediaFixtures).
class MeasuredMedia {
 public:
  static const MeasuredMedia& Get();
  // Makes the files into `folder`.
  static void Write(const std::filesystem::path& folder);
  ~MeasuredMedia() = default;
  MeasuredMedia(const MeasuredMedia&) = delete;
  MeasuredMedia& operator=(const MeasuredMedia&) = delete;
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path operator[](const std::string& name) const { return folder_ / name; }

  static constexpr int kRate = 44100;
  // Which frame of a ramp of `seconds` a sample value is; negative for none.
  static long RampFrame(float sample, int seconds);
  // The 16-bit ramp's frame k holds k % 65536 - 32768 on the left and
  // k / 65536 on the right, as 16-bit samples; the frame that a pair of
  // samples is, negative for none.
  static long Ramp16Frame(float left, float right);
  static constexpr long kRamp16Frames = 4L * kRate;
  // The 441 Hz tone's sample at frame k of `rate` (Opus decodes at 48 kHz).
  static constexpr int kToneSeconds = 4;
  static double Tone441(long frame, int rate = kRate);
  // The short files' lengths in frames (a sample, 20, 50 and 120 ms), each
  // with its level, which no other short file has.
  static const std::vector<std::pair<std::size_t, float>>& ShortFiles();

 private:
  explicit MeasuredMedia(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace velmora::test
