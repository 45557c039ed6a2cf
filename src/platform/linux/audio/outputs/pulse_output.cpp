// Sound through PulseAudio's client library, which reaches PulseAudio and
// PipeWire's PulseAudio server alike.
#include "audio/outputs/pulse_output.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <bit>
#include <iterator>

#include "audio/channel_layout.h"

namespace velmora::audio {
namespace {

// PulseAudio's position for each of WAV's speaker bits, in bit order.
constexpr pa_channel_position_t kPositions[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,     PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,   PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,      PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,     PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT, PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER, PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};
static_assert(std::size(kPositions) == std::bit_width(speaker::kAll));

// The channel map that puts each channel on its own speaker: always an
// explicit one, since the server's default for a channel count is not WAV's
// order and it has none for seven or eight channels. Mono is mono, which the
// server plays on every speaker. False when a channel has no speaker.
bool ChannelMap(const AudioFormat& format, pa_channel_map& map) {
  pa_channel_map_init(&map);
  if (format.channels == 1) {
    pa_channel_map_init_mono(&map);
    return true;
  }
  const std::uint64_t mask = ChannelMask(format);
  if (mask == 0 || format.channels > static_cast<int>(PA_CHANNELS_MAX)) return false;
  for (std::size_t bit = 0; bit < std::size(kPositions); ++bit) {
    if ((mask & (std::uint64_t{1} << bit)) != 0) map.map[map.channels++] = kPositions[bit];
  }
  return pa_channel_map_valid(&map) != 0;
}

// How much sound the server holds ahead of the speakers.
constexpr pa_usec_t kServerBuffer = 200 * PA_USEC_PER_MSEC;
// How long the server may take to answer whatever we wait for: connecting,
// opening a stream, resuming one. A server that takes longer (one that hangs,
// or is stopped) counts as gone, so that no command waits on it for ever; a
// resume followed by a fresh connection still answers within two seconds.
constexpr pa_usec_t kAnswerTime = 750 * PA_USEC_PER_MSEC;

enum class Connection { kReady, kNoServer, kNoAnswer };

class PulseOutput final : public AudioOutput {
 public:
  ~PulseOutput() override { Disconnect(); }

  // Connects to the server by the deadline (on PulseAudio's clock). When none
  // is there, or it does not answer in time, it stays unconnected, and the
  // next Open tries again.
  Connection Connect(pa_usec_t deadline) {
    Disconnect();
    failed_ = false;
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) return Connection::kNoServer;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Velmora");
    if (context_ == nullptr) return Connection::kNoServer;
    pa_context_set_state_callback(context_, &PulseOutput::OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(mainloop_) < 0) {
      Disconnect();
      return Connection::kNoServer;
    }
    pa_threaded_mainloop_lock(mainloop_);
    const bool answered = WaitUntil(deadline, [this] {
      const pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(mainloop_);
    if (ready) return Connection::kReady;
    Disconnect();
    return answered ? Connection::kNoServer : Connection::kNoAnswer;
  }

  bool Takes(const AudioFormat& format) const override {
    pa_channel_map map;
    return format.rate > 0 && static_cast<std::uint32_t>(format.rate) <= PA_RATE_MAX && ChannelMap(format, map);
  }

  bool Open(const AudioFormat& format, Pull pull) override {
    Close();
    pa_channel_map map;
    if (!Takes(format) || !ChannelMap(format, map)) return false;
    const pa_usec_t deadline = pa_rtclock_now() + kAnswerTime;
    // A server that went away, or did not answer, may be back: connect anew.
    if ((context_ == nullptr || failed_) && Connect(deadline) != Connection::kReady) return false;
    pull_ = std::move(pull);
    frame_bytes_ = sizeof(float) * static_cast<std::size_t>(format.channels);
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format.rate),
                              static_cast<std::uint8_t>(format.channels)};

    pa_threaded_mainloop_lock(mainloop_);
    failed_ = false;
    halted_ = false;
    stream_ = pa_stream_new(context_, "Velmora", &sample_format, &map);
    bool ready = false;
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
      pa_stream_set_write_callback(stream_, &PulseOutput::OnWritable, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBuffer, &sample_format));
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0) {
        WaitUntil(deadline, [this] {
          const pa_stream_state_t state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        ready = pa_stream_get_state(stream_) == PA_STREAM_READY;
      }
      if (ready) {
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
        buffered_ = (granted != nullptr ? granted->tlength : attr.tlength) / frame_bytes_;
      }
    }
    // A server that could not give us a stream is connected to anew next time.
    if (!ready) failed_ = true;
    pa_threaded_mainloop_unlock(mainloop_);
    if (!ready) Close();
    return ready;
  }

  void Halt() override {
    if (stream_ == nullptr) return;
    pa_threaded_mainloop_lock(mainloop_);
    halted_ = true;
    Finish(pa_stream_cork(stream_, 1, nullptr, nullptr));
    Finish(pa_stream_flush(stream_, nullptr, nullptr));
    pa_threaded_mainloop_unlock(mainloop_);
  }

  // Waits for the server to take up the stream again: one that does not
  // answer in time counts as gone, and Alive() says so.
  void Resume() override {
    if (stream_ == nullptr) return;
    const pa_usec_t deadline = pa_rtclock_now() + kAnswerTime;
    pa_threaded_mainloop_lock(mainloop_);
    halted_ = false;
    Finish(pa_stream_flush(stream_, nullptr, nullptr));
    pa_operation* uncork = pa_stream_cork(stream_, 0, &PulseOutput::OnDone, this);
    const bool answered = uncork != nullptr && WaitUntil(deadline, [uncork] {
      return pa_operation_get_state(uncork) != PA_OPERATION_RUNNING;
    });
    if (!answered) {
      failed_ = true;
      if (uncork != nullptr) pa_operation_cancel(uncork);
    }
    Finish(uncork);
    Fill(pa_stream_writable_size(stream_));
    pa_threaded_mainloop_unlock(mainloop_);
  }

  void Close() override {
    if (stream_ == nullptr) return;
    pa_threaded_mainloop_lock(mainloop_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    pa_threaded_mainloop_unlock(mainloop_);
  }

  bool IsOpen() const override { return stream_ != nullptr; }
  bool Alive() override { return stream_ != nullptr && !failed_; }
  std::size_t BufferedFrames() const override { return buffered_; }

 private:
  void Disconnect() {
    Close();
    if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (mainloop_ != nullptr) {
      pa_threaded_mainloop_free(mainloop_);
      mainloop_ = nullptr;
    }
  }

  static void Finish(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
  }

  // With the loop locked: waits for the callbacks until `settled` holds or the
  // deadline passes; false when it passed first.
  template <typename Settled>
  bool WaitUntil(pa_usec_t deadline, Settled settled) {
    struct Alarm {
      pa_threaded_mainloop* mainloop;
      bool rang = false;
    } alarm{mainloop_};
    pa_time_event* timer = pa_context_rttime_new(
        context_, deadline,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
          auto* ringing = static_cast<Alarm*>(data);
          ringing->rang = true;
          pa_threaded_mainloop_signal(ringing->mainloop, 0);
        },
        &alarm);
    if (timer == nullptr) return settled();
    while (!settled() && !alarm.rang) pa_threaded_mainloop_wait(mainloop_);
    pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return settled();
  }

  // Runs on the server thread, with the loop locked.
  void Fill(std::size_t bytes) {
    if (halted_ || stream_ == nullptr || bytes == static_cast<std::size_t>(-1)) return;
    while (bytes >= frame_bytes_) {
      void* data = nullptr;
      std::size_t size = bytes;
      if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) return;
      const std::size_t frames = std::min(size, bytes) / frame_bytes_;
      if (frames == 0) {
        pa_stream_cancel_write(stream_);
        return;
      }
      pull_(static_cast<float*>(data), frames);
      if (pa_stream_write(stream_, data, frames * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= frames * frame_bytes_;
    }
  }

  static void OnWritable(pa_stream*, std::size_t bytes, void* self) { static_cast<PulseOutput*>(self)->Fill(bytes); }

  static void OnContextState(pa_context* context, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) output->failed_ = true;
    pa_threaded_mainloop_signal(output->mainloop_, 0);
  }

  static void OnDone(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->mainloop_, 0);
  }

  static void OnStreamState(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) output->failed_ = true;
    pa_threaded_mainloop_signal(output->mainloop_, 0);
  }

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  Pull pull_;
  std::size_t frame_bytes_ = 0;
  std::size_t buffered_ = 0;
  bool halted_ = false;
  std::atomic<bool> failed_ = false;
};

}  // namespace

std::unique_ptr<AudioOutput> ConnectPulseOutput() {
  auto output = std::make_unique<PulseOutput>();
  // A server that is there but does not answer yet is still the one to play
  // through: the output connects again when it plays.
  if (output->Connect(pa_rtclock_now() + kAnswerTime) == Connection::kNoServer) return nullptr;
  return output;
}

}  // namespace velmora::audio
