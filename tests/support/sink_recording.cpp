#include "sink_recording.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "timing.h"

namespace velmora::test {

namespace {

int CountChannels(const std::string& channel_map) {
  return static_cast<int>(std::count(channel_map.begin(), channel_map.end(), ',')) + 1;
}

std::string Pactl(const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.argv = {"pactl"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = env;
  options.timeout = std::chrono::seconds(10);
  const auto result = RunProcess(options);
  if (result.exit_status != 0) throw std::runtime_error("pactl failed: " + result.err);
  return result.out;
}

// Waits until a recorder's stream is there on the server, so that nothing
// played from then on goes unrecorded.
void WaitForRecorder(const std::map<std::string, std::string>& env) {
  const bool recording = WaitUntil(
      [&env] {
        return !Pactl(env, {"list", "short", "source-outputs"}).empty();
      },
      std::chrono::seconds(10));
  if (!recording) throw std::runtime_error("parec did not start recording");
}

// Asks parec to end; one that does not end at once is ended for good.
void EndParec(std::unique_ptr<ChildProcess>& parec) {
  kill(parec->pid(), SIGINT);
  parec->Wait(Clock::now() + std::chrono::seconds(5));
  parec.reset();
}

}  // namespace

SinkRecording::SinkRecording(const SoundServer& server) {
  ProcessOptions options;
  options.argv = {"parec",
                  "-d",
                  "null.monitor",
                  "--raw",
                  "--format=float32le",
                  "--channels=1",
                  "--rate=" + std::to_string(kRecordingRate),
                  "--latency-msec=" + std::to_string(server.RecorderLatencyMs()),
                  (dir_.path() / "sink.raw").string()};
  options.env = server.ClientEnv();
  parec_ = std::make_unique<ChildProcess>(options);
  WaitForRecorder(options.env);
}

SinkRecording::~SinkRecording() { Stop(); }

std::vector<float> SinkRecording::Stop() {
  if (!parec_) return {};
  EndParec(parec_);
  const std::string bytes = ReadFile(dir_.path() / "sink.raw");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

double SoundingSeconds(const std::vector<float>& samples) {
  constexpr std::size_t kWindow = kRecordingRate / 100;
  std::size_t sounding = 0;
  for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    double energy = 0;
    for (std::size_t i = start; i < start + kWindow; ++i) energy += double{samples[i]} * double{samples[i]};
    if (energy / kWindow > 0.1 * 0.1) ++sounding;
  }
  return static_cast<double>(sounding) / 100;
}

bool RecordedSound::Silent(std::size_t frame) const {
  for (int c = 0; c < channels; ++c) {
    if (at(frame, c) != 0.0f) return false;
  }
  return true;
}

bool RecordedSound::OneSided(std::size_t frame) const {
  return channels == 2 && (at(frame, 0) == 0.0f) != (at(frame, 1) == 0.0f);
}

RecordedSound RecordedSound::WithoutSilence() const {
  RecordedSound sound;
  sound.channels = channels;
  const auto width = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < frames(); ++i) {
    if (!Silent(i))
      sound.samples.insert(sound.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(i * width),
                           samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
  }
  return sound;
}

double RecordedSound::Rms(int channel, std::size_t begin, std::size_t end) const {
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += double{at(i, channel)} * double{at(i, channel)};
  return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

std::pair<std::size_t, std::size_t> RecordedSound::Sounding() const {
  std::size_t first = 0;
  while (first < frames() && Silent(first)) ++first;
  std::size_t end = frames();
  while (end > first && Silent(end - 1)) --end;
  return {first, end};
}

std::vector<std::pair<std::size_t, std::size_t>> RecordedSound::Gaps(std::size_t length) const {
  const auto [first, end] = Sounding();
  std::vector<std::pair<std::size_t, std::size_t>> gaps;
  for (std::size_t i = first; i < end;) {
    std::size_t run = i;
    while (run < end && Silent(run)) ++run;
    if (run - i >= length) gaps.emplace_back(i, run - i);
    i = run == i ? i + 1 : run;
  }
  return gaps;
}

ExactRecording::ExactRecording(const SoundServer& server, const std::string& channel_map, bool timed)
    : server_env_(server.ClientEnv()), latency_ms_(server.RecorderLatencyMs()), channels_(CountChannels(channel_map)) {
  static int sinks = 0;
  sink_ = "recorded" + std::to_string(++sinks);
  Pactl(server_env_, {"load-module", "module-null-sink", "sink_name=" + sink_, "format=float32le", "rate=44100",
                      "channels=" + std::to_string(channels_), "channel_map=" + channel_map, "norewinds=1"});
  ProcessOptions options;
  options.argv = {"parec",
                  "-d",
                  sink_ + ".monitor",
                  "--raw",
                  "--format=float32le",
                  "--rate=44100",
                  "--channels=" + std::to_string(channels_),
                  "--channel-map=" + channel_map,
                  "--latency-msec=" + std::to_string(server.RecorderLatencyMs()),
                  (dir_.path() / "recording.raw").string()};
  options.env = server_env_;
  parec_ = std::make_unique<ChildProcess>(options);
  if (timed) {
    watching_ = true;
    watcher_ = std::thread([this] { Watch(); });
  }
  WaitForRecorder(server_env_);
}

ExactRecording::~ExactRecording() {
  watching_ = false;
  if (watcher_.joinable()) watcher_.join();
  if (parec_) EndParec(parec_);
}

namespace {
// Arrivals kept: an hour of recording at one a millisecond at most.
constexpr std::size_t kMaxArrivals = 3600 * 1000;
// How far past a frame the arrivals that time it may lie, in frames: a
// quarter of a second.
constexpr std::size_t kTimingWindow = 44100 / 4;
// How late a frame's time, so found, may be: the trip from the sink to the
// file, and the millisecond between two looks at the file.
constexpr int kTripAtMostMs = 10;

// How many frames at 44.1 kHz play in `time`.
long long FramesIn(std::chrono::steady_clock::duration time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time).count() * 441 / 10000;
}
}  // namespace

// Every millisecond: how far the recording has grown by now.
void ExactRecording::Watch() {
  const auto file = dir_.path() / "recording.raw";
  const std::size_t frame_bytes = sizeof(float) * static_cast<std::size_t>(channels_);
  std::uintmax_t last = 0;
  while (watching_ && arrivals_.size() < kMaxArrivals) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    const auto now = Clock::now();
    if (!error && size != last) {
      last = size;
      arrivals_.emplace_back(now, static_cast<std::size_t>(size / frame_bytes));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Each arrival after the frame's, up to a quarter of a second of frames
// later, says that the frame reached the file no later than that arrival,
// less the frames that came after it; the earliest such time is the frame's.
// Taken near the frame, the time holds across a stretch the sink did not
// render (PipeWire run headless skips a graph cycle now and then on a busy
// machine), where the recording holds fewer frames than time went by.
std::vector<std::pair<Clock::time_point, std::size_t>>::const_iterator ExactRecording::FirstHolding(
    std::size_t frame) const {
  return std::upper_bound(arrivals_.begin(), arrivals_.end(), frame,
                          [](std::size_t f, const auto& arrival) { return f < arrival.second; });
}

std::chrono::steady_clock::time_point ExactRecording::TimeOf(std::size_t frame) const {
  const auto at = FirstHolding(frame);
  auto time = Clock::time_point::max();
  for (auto i = at; i != arrivals_.end() && (i == at || i->second - frame <= kTimingWindow); ++i) {
    const auto after = static_cast<long long>(i->second - frame);
    time = std::min(time, i->first - std::chrono::nanoseconds(after * 1000000000 / 44100));
  }
  if (time == Clock::time_point::max()) return time;
  return time + sink_latency_;
}

std::chrono::steady_clock::time_point ExactRecording::SeenAt(std::size_t frame) const {
  const auto at = FirstHolding(frame);
  return at == arrivals_.end() ? Clock::time_point::max() : at->first;
}

std::size_t ExactRecording::LateAround(std::size_t frame, std::size_t before) const {
  constexpr std::size_t kAfter = 44100 / 10;
  auto first = FirstHolding(frame > before ? frame - before : 0);
  const auto last = FirstHolding(frame + kAfter);
  // Each arrival is timed from the one before it; the first has none.
  if (first == arrivals_.begin() && first != arrivals_.end()) ++first;
  Clock::duration longest{0};
  for (auto i = first; i < last && i != arrivals_.end(); ++i) {
    longest = std::max(longest, i->first - std::prev(i)->first);
  }
  if (last != arrivals_.end() && last != arrivals_.begin()) {
    longest = std::max(longest, last->first - std::prev(last)->first);
  }
  return LateFrames(longest);
}

std::size_t ExactRecording::LateAtMost() const {
  Clock::duration longest{0};
  for (std::size_t i = 1; i < arrivals_.size(); ++i) {
    longest = std::max(longest, arrivals_[i].first - arrivals_[i - 1].first);
  }
  return LateFrames(longest);
}

std::size_t ExactRecording::Unrendered(std::size_t from, std::size_t to) const {
  const auto start = TimeOf(from);
  const auto end = TimeOf(to);
  if (to <= from || start == Clock::time_point::max() || end == Clock::time_point::max()) return 0;
  // Each time is late by up to the trip from the sink to the file, and the
  // two may differ by that much.
  const auto span = end - start - std::chrono::milliseconds(kTripAtMostMs);
  const auto span_frames = FramesIn(span);
  return span_frames > static_cast<long long>(to - from) ? static_cast<std::size_t>(span_frames) - (to - from) : 0;
}

// How late the sink ran, in frames' time, where the recording went without
// growing for `still`.
std::size_t ExactRecording::LateFrames(Clock::duration still) const {
  const auto late = still - std::chrono::milliseconds(latency_ms_);
  if (late <= Clock::duration::zero()) return 0;
  return static_cast<std::size_t>(FramesIn(late));
}

std::map<std::string, std::string> ExactRecording::PlayerEnv() const {
  auto env = server_env_;
  env["PULSE_SINK"] = sink_;
  return env;
}

RecordedSound ExactRecording::Stop() {
  // parec takes what the monitor gives once a latency.
  std::this_thread::sleep_for(std::chrono::milliseconds(280 + latency_ms_));
  if (watcher_.joinable()) {
    // "Latency: 3947 usec, configured 20000 usec", under the sink's name;
    // where the server does not answer (a sanitizer run once found it not
    // taking connections by then), what the recorder asked for. The
    // recording says the rest.
    sink_latency_ = std::chrono::milliseconds(latency_ms_);
    try {
      const std::string sinks = Pactl(server_env_, {"list", "sinks"});
      const auto at = sinks.find("configured ", sinks.find("Name: " + sink_ + "\n"));
      if (at != std::string::npos) sink_latency_ = std::chrono::microseconds(std::stoll(sinks.substr(at + 11)));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the sink's latency taken as asked for: %s\n", error.what());
    }
  }
  watching_ = false;
  if (watcher_.joinable()) watcher_.join();
  if (parec_) EndParec(parec_);
  const std::string bytes = ReadFile(dir_.path() / "recording.raw");
  RecordedSound recording;
  recording.channels = channels_;
  const std::size_t frame_bytes = sizeof(float) * static_cast<std::size_t>(channels_);
  recording.samples.resize(bytes.size() / frame_bytes * static_cast<std::size_t>(channels_));
  std::memcpy(recording.samples.data(), bytes.data(), recording.samples.size() * sizeof(float));
  return recording;
}

}  // namespace velmora::test
