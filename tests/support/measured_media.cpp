/*
 * Generates audio whose samples tell where they came from, and reads such samples back. Write
 * computes the ramps and levels itself and has sox wrap them, lets sox synthesize the tones, and
 * has ffmpeg encode copies. RampFrame, Ramp16Frame and Tone441 rest on the same formulas as the
 * files, so a formula changed on one side has to change on the other. Get only hands out the
 * folder, after MediaFixtures has seen to it that the files are there.
 */
#include "measured_media.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "player.h"
#include "process.h"

namespace velmora::test {
namespace {

// The ramp runs from 0.05 to just under 0.95, so neither silence nor full scale is taken for one
// of its frames.
constexpr float kRampStart = 0.05f;
constexpr float kRampRise = 0.9f;

void Make(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.argv = argv;
  const auto result = RunProcess(options);
  if (result.exit_status != 0) throw std::runtime_error("making a test file failed: " + argv[0] + ": " + result.err);
}

// Writes float stereo frames, both channels alike, as a float WAV.
void WriteFloatWav(const std::filesystem::path& path, const std::vector<float>& mono) {
  const auto raw = path.string() + ".f32";
  {
    // The block closes the file, so that every sample is written out before sox reads it.
    std::ofstream out(raw, std::ios::binary);
    for (const float sample : mono) {
      out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
      out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }
  Make({"sox", "-t", "f32", "-r", "44100", "-c", "2", raw, "-e", "floating-point", "-b", "32", path.string()});
  std::filesystem::remove(raw);
}

// Writes 16-bit stereo frames, given as left and right, as a WAV.
void WriteSixteenBitWav(const std::filesystem::path& path, const std::vector<std::int16_t>& interleaved) {
  const auto raw = path.string() + ".s16";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(interleaved.data()),
              static_cast<std::streamsize>(interleaved.size() * sizeof(std::int16_t)));
  }
  Make({"sox", "-t", "s16", "-r", "44100", "-c", "2", raw, path.string()});
  std::filesystem::remove(raw);
}

// With an empty codec ffmpeg picks one by the target's extension, as for tone441.ts.
void Encode(const std::string& from, const std::string& to, const std::vector<std::string>& codec) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", from};
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(to);
  Make(argv);
}

}  // namespace

// Undoes the scaling of 16-bit samples to floats. Frame 70000 was written as -28304 and 1: low is
// 4464, high is 1, and 65536 + 4464 gives 70000. A value that is not whole was altered on its way
// and is no frame. Two zeros are frame 32768, so silence is not told apart from it.
long MeasuredMedia::Ramp16Frame(float left, float right) {
  const float low = left * 32768.0f + 32768.0f;
  const float high = right * 32768.0f;
  if (low != std::floor(low) || high != std::floor(high) || low < 0 || low > 65535 || high < 0) return -1;
  const long frame = static_cast<long>(high) * 65536 + static_cast<long>(low);
  return frame < kRamp16Frames ? frame : -1;
}

// At 44100 a period is exactly 100 frames, so frame 25 gives the crest, 0.5. At 48000 it is about
// 108.84 frames, so whole seconds, 441 periods each, are taken out instead.
double MeasuredMedia::Tone441(long frame, int rate) {
  // Whole periods taken out first keep the phase exact however long the tone.
  const long period = rate / 441 == 100 && rate % 441 == 0 ? 100 : rate;
  return 0.5 * std::sin(2.0 * M_PI * 441.0 * static_cast<double>(frame % period) / rate);
}

// Solves the ramp's formula for the frame: in the 4 s ramp 0.5 lies 0.45 / 0.9 of the way through
// 176400 frames, at 88200. In the 8 s ramp the same value is frame 176400, so the seconds have to
// match the file.
long MeasuredMedia::RampFrame(float sample, int seconds) {
  const double frames = static_cast<double>(kRate) * seconds;
  const double frame = (static_cast<double>(sample) - kRampStart) / kRampRise * frames;
  if (frame < -0.5 || frame > frames - 0.5) return -1;
  return std::lround(frame);
}

const std::vector<std::pair<std::size_t, float>>& MeasuredMedia::ShortFiles() {
  static const std::vector<std::pair<std::size_t, float>> files = {{1, 0.2f}, {882, 0.3f}, {2205, 0.4f}, {5292, 0.5f}};
  return files;
}

// Runs while MediaFixtures::Get may still be building its static object, so it must not call
// either Get.
void MeasuredMedia::Write(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto f = [&folder](const std::string& name) { return (folder / name).string(); };

  for (const int seconds : {4, 8}) {
    const std::size_t frames = static_cast<std::size_t>(kRate) * static_cast<std::size_t>(seconds);
    std::vector<float> ramp(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      // A step is about 5.1e-6 in the 4 s ramp and half that in the 8 s one. Floats below 1 are at
      // most 6e-8 apart and keep neighbours distinct; 16-bit samples, 3.1e-5 apart, would not.
      ramp[i] = static_cast<float>(kRampStart + kRampRise * static_cast<double>(i) / static_cast<double>(frames));
    }
    WriteFloatWav(f("ramp-" + std::to_string(seconds) + ".wav"), ramp);
  }
  for (const auto& [frames, level] : ShortFiles()) {
    WriteFloatWav(f("dc-" + std::to_string(frames) + ".wav"), std::vector<float>(frames, level));
  }

  const auto tone = [&](const std::string& name, const std::string& seconds, const std::string& hertz) {
    Make({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", f(name), "synth", seconds, "sine", hertz, "vol", "0.5"});
  };
  // Each part holds its tone in one channel of six, in WAV's 5.1 order.
  tone("part-fr.wav", "0.4", "660");
  tone("part-fc.wav", "0.4", "440");
  tone("part-lfe.wav", "0.4", "80");
  Make({"sox", f("part-fr.wav"), f("surround-fr.wav"), "remix", "0", "1", "0", "0", "0", "0"});
  Make({"sox", f("part-fc.wav"), f("surround-fc.wav"), "remix", "0", "0", "1", "0", "0", "0"});
  Make({"sox", f("part-lfe.wav"), f("surround-lfe.wav"), "remix", "0", "0", "0", "1", "0", "0"});
  // Given several inputs, sox puts them one after another into the output.
  Make({"sox", f("surround-fr.wav"), f("surround-fc.wav"), f("surround-lfe.wav"), f("surround.wav")});
  for (const char* kind : {"flac", "ogg", "m4a"}) {
    Make({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", f("surround.wav"),
          f(std::string("surround.") + kind)});
  }
  tone("mono.wav", "0.5", "440");
  Make({"sox", f("mono.wav"), f("seven-one.wav"), "remix", "0", "0", "0", "0", "0", "0", "0", "1"});
  Make({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", f("seven-one.wav"), f("seven-one.flac")});
  tone("five.wav", "5", "440");
  Make({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", f("five.wav"), "-c:a", "libmp3lame", "-q:a", "4",
        "-write_xing", "0", f("headerless-vbr.mp3")});

  std::vector<std::int16_t> ramp16;
  for (long i = 0; i < kRamp16Frames; ++i) {
    ramp16.push_back(static_cast<std::int16_t>(i % 65536 - 32768));
    ramp16.push_back(static_cast<std::int16_t>(i / 65536));
  }
  WriteSixteenBitWav(f("ramp16.wav"), ramp16);
  Encode(f("ramp16.wav"), f("ramp16.flac"), {"-c:a", "flac"});
  Encode(f("ramp16.wav"), f("ramp16-late.mkv"), {"-c:a", "flac", "-output_ts_offset", "1.4"});

  // sox's sine starts at phase 0: frame k is 0.5 sin(2 pi 441 k / 44100).
  Make(
      {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f("tone441.wav"), "synth", "4", "sine", "441", "vol", "0.5"});
  Encode(f("tone441.wav"), f("tone441.ogg"), {"-c:a", "libvorbis"});
  Encode(f("tone441.wav"), f("tone441.opus"), {"-c:a", "libopus", "-b:a", "96k"});
  Encode(f("tone441.wav"), f("tone441.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"});
  Encode(f("tone441.wav"), f("tone441.m4a"), {"-c:a", "aac", "-b:a", "128k"});
  Encode(f("tone441.wav"), f("tone441.ts"), {});
  Encode(f("tone441.wav"), f("tone441.webm"), {"-c:a", "libopus", "-b:a", "96k"});
  Encode(f("tone441.wav"), f("tone441-live.ogg"), {"-c:a", "libvorbis", "-output_ts_offset", "1.4"});
  Encode(f("tone441.wav"), f("tone441-live.opus"), {"-c:a", "libopus", "-b:a", "96k", "-output_ts_offset", "1.4"});
  Encode(f("tone441.wav"), f("tone441-late.mkv"), {"-c:a", "aac", "-b:a", "128k", "-output_ts_offset", "1.4"});
}

const MeasuredMedia& MeasuredMedia::Get() {
  // The name has to be the one that MediaFixtures passes to Write.
  static const MeasuredMedia media(MediaFixtures::Get().folder() / "measured");
  return media;
}

}  // namespace velmora::test
