#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player.h"
#include "process.h"
#include "sound_server.h"

namespace velmora::test {

inline constexpr std::size_t kRecordingRate = 48000;

// Records what is played to a private server's null sink, from now until
// Stop(), as mono float samples at kRecordingRate (parec on the sink's
// monitor).
class SinkRecording {
 public:
  explicit SinkRecording(const SoundServer& server);
  ~SinkRecording();
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;

  std::vector<float> Stop();

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> parec_;
};

// How many seconds of the recording hold sound, in steps of 10 ms: those
// whose root mean square is above 0.1 (a sine at half scale has 0.35).
double SoundingSeconds(const std::vector<float>& samples);

// Interleaved float frames as they reached a sink.
struct RecordedSound {
  int channels = 0;
  std::vector<float> samples;

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / static_cast<std::size_t>(channels); }
  float at(std::size_t frame, int channel) const {
    return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
  }
  // Every channel exactly 0.
  bool Silent(std::size_t frame) const;
  // Stereo, and one channel exactly 0 and the other not.
  bool OneSided(std::size_t frame) const;
  // The frames that are not silent, in order: the sound without its pauses
  // and without the silence around it.
  RecordedSound WithoutSilence() const;
  // The root mean square of one channel over [begin, end).
  double Rms(int channel, std::size_t begin, std::size_t end) const;
  // Where the first sound begins and the last ends, as [first, end); empty
  // where all is silent.
  std::pair<std::size_t, std::size_t> Sounding() const;
  // Runs of silence at least `frames` long between the first sound and the
  // last, as (first frame, length).
  std::vector<std::pair<std::size_t, std::size_t>> Gaps(std::size_t frames) const;
};

// Records exactly what is played to a null sink of its own on a private
// server, at 44.1 kHz in float samples with the channels named (PulseAudio's names, such as
// "front-left,front-right"), and a recording of everything played to it, which
// parec takes from the sink's monitor. The sink never takes back what it has
// rendered: a sink that rewinds re-renders what it had not yet played, which
// its monitor does not take back, and the recording would lose samples that
// the speakers heard. So the recording holds exactly the samples played.
//
// Timed, it also says when each frame was at the sink, on the steady clock:
// it watches the recording grow. The sink renders its frames at most its
// latency (20 ms, what the recorder asks for) ahead of their time and hands
// them to the recorder at once; so the earliest arrival of the recording's
// end soon after a frame, less the frames between, plus that latency, tells
// when the sink played that frame. The times so found are late, never early,
// by at most the shortest trip from the sink to the file (a few
// milliseconds), also after a stretch that the sink did not render.
class ExactRecording {
 public:
  ExactRecording(const SoundServer& server, const std::string& channel_map, bool timed = false);
  ~ExactRecording();
  ExactRecording(const ExactRecording&) = delete;
  ExactRecording& operator=(const ExactRecording&) = delete;

  // What a player needs in its environment to play to this sink.
  std::map<std::string, std::string> PlayerEnv() const;
  // Lets the last samples arrive, ends the recording and returns it.
  RecordedSound Stop();
  // Timed, once stopped: when the sink played `frame` of the recording.
  std::chrono::steady_clock::time_point TimeOf(std::size_t frame) const;
  // Timed, once stopped: when the recording first held `frame`, by which
  // time the sink had taken it from the streams playing to it. A sink that
  // stalls (its thread starved on a busy machine) renders the stretch it
  // missed all at once when it runs again; TimeOf tells when each frame of
  // that stretch was due, which may be before anything was decided of it,
  // and this tells when it was decided, or a little after.
  std::chrono::steady_clock::time_point SeenAt(std::size_t frame) const;
  // Timed, once stopped: by how many frames' time the sink ran late, at
  // most, near `frame` (from `before` frames before it, a quarter of a
  // second unless told, to a tenth of a second after): the longest the
  // recording went without growing there, less the sink's latency. A sink
  // whose thread is held up (the machine is busy) renders what it missed at
  // once when it runs again, further ahead of its time than its latency. On
  // an idle machine none, or a few frames.
  static constexpr std::size_t kQuarterSecond = 44100 / 4;
  std::size_t LateAround(std::size_t frame, std::size_t before = kQuarterSecond) const;
  // Timed, once stopped: the same anywhere in the recording, at the most.
  std::size_t LateAtMost() const;
  // Timed, once stopped: how many frames' time went by from the sink's
  // frame `from` to its frame `to` beyond the frames between them: the
  // stretches it did not render (PipeWire run headless drops a graph cycle
  // now and then on a busy machine, and more where it ran late), less what
  // the reading of the times may be off by. Where the sink kept time, none.
  std::size_t Unrendered(std::size_t from, std::size_t to) const;

 private:
  void Watch();
  std::size_t LateFrames(std::chrono::steady_clock::duration still) const;
  // The first arrival that held `frame`, or the end.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>>::const_iterator FirstHolding(
      std::size_t frame) const;

  std::map<std::string, std::string> server_env_;
  int latency_ms_ = 0;
  std::string sink_;
  int channels_ = 0;
  TempDir dir_;
  std::unique_ptr<ChildProcess> parec_;
  std::atomic<bool> watching_ = false;
  std::thread watcher_;
  // When the recording grew, and to how many frames.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> arrivals_;
  std::chrono::microseconds sink_latency_{0};  // how far ahead the sink renders
};

}  // namespace velmora::test
