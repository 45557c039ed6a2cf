// Sound through PulseAudio's client library, which reaches PulseAudio and
// PipeWire's PulseAudio server alike. An output module of its own: a run
// that plays nothing never maps the client library.

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/common/channel_layout.h"
#include "audio/outputs/output_export.h"
#include "audio/common/sixteen_bits.h"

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

// The server asks for more once this much has played: a request every second
// and a half rather than many small ones, since every time the player wakes
// costs more than the little it then does.
constexpr pa_usec_t kRequestSize = 1500 * PA_USEC_PER_MSEC;
// What the sink holds ahead of the speakers; PipeWire runs its graph in
// cycles of about this (1024 frames at 44.1 kHz), which are the steps in which
// it counts what it has played.
constexpr pa_usec_t kSinkLatency = 40 * PA_USEC_PER_MSEC;
// How much sound is on its way to the speakers, the sink's share included:
// enough to ride out a busy machine. Pause, stop and the position stay exact
// whatever its size, since they go by what the server says it has played.
// Both servers split it alike when it is two requests and twice the sink's
// share: the sink gets its share, and 3.04 s stay with the server for us.
// (Asked for less than that, PipeWire's service makes the sink's share a
// whole request and keeps three requests besides: 4.5 s and more.)
constexpr pa_usec_t kServerBuffer = 2 * kRequestSize + 2 * kSinkLatency;
// How long the server may take to answer whatever we wait for: connecting,
// opening a stream, resuming, halting or timing one. A server that takes
// longer (one that hangs, or is stopped) counts as gone, so that no command
// waits on it for ever; a resume followed by a fresh connection still answers
// within two seconds.
constexpr pa_usec_t kAnswerTime = 750 * PA_USEC_PER_MSEC;
// At the end of the sound, the server is asked how far it has played every
// few milliseconds from a little before the last frame is due: the longest
// graph cycle that PipeWire runs a stream in, at 44.1 kHz (2048 frames).
constexpr pa_usec_t kEndCheckLead = 47 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kEndCheckEvery = 4 * PA_USEC_PER_MSEC;
// How long a server that has let a request pass its deadline has to answer
// it when it is needed again (a thawed one does in a few milliseconds).
constexpr pa_usec_t kAnswerAgainTime = 250 * PA_USEC_PER_MSEC;
// While playing, the server is asked what it has played with each of its
// requests until the sound has started, then with every this many (about
// every 4.5 s), so that if it goes away, what it had played by then is known
// to within a few milliseconds.
constexpr unsigned kTimingEvery = 3;
// The samples written to the server at a time, in bytes.
constexpr std::size_t kBlockBytes = 64 * 1024;
// Samples that 16 bits carry go to the server so, at half the bytes: this
// many frames at a time pass through floats first.
constexpr std::size_t kConvertFrames = 1024;
// A closed stream stays with the server, corked, for this long: the next
// file of the same format plays through it at once. A new stream takes the
// server some milliseconds to set up (PipeWire's service 15 ms and more).
constexpr pa_usec_t kKeepClosedStream = 3 * PA_USEC_PER_SEC;

enum class Connection { kReady, kNoServer, kNoAnswer };

class PulseOutput final {
 public:
  ~PulseOutput() { Disconnect(); }

  // An output connected to the session's server. A server that is there but
  // does not answer yet is still the one to play through: the output
  // connects again when it plays.
  static std::unique_ptr<PulseOutput> Create(std::string& reason) {
    auto output = std::make_unique<PulseOutput>();
    if (output->Connect(pa_rtclock_now() + kAnswerTime) == Connection::kNoServer) {
      reason = "no PulseAudio or PipeWire sound server answered";
      return nullptr;
    }
    return output;
  }

  // Connects to the server by the deadline (on PulseAudio's clock). When none
  // is there, or it does not answer in time, it stays unconnected, and the
  // next Open tries again.
  Connection Connect(pa_usec_t deadline) {
    Disconnect();
    failed_ = false;
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) return Connection::kNoServer;
    // Samples go to the server through the socket, not through memory shared
    // with it: shared memory is handed back a block at a time as the server
    // plays it, and each of those notes would wake the player.
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "true");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Velmora", properties);
    pa_proplist_free(properties);
    if (context_ == nullptr) return Connection::kNoServer;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    next_block_ = api->defer_new(api, &PulseOutput::OnNextBlock, this);
    if (next_block_ == nullptr) return Connection::kNoServer;
    api->defer_enable(next_block_, 0);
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

  bool Takes(const AudioFormat& format) const  {
    pa_channel_map map;
    return format.rate > 0 && static_cast<std::uint32_t>(format.rate) <= PA_RATE_MAX && ChannelMap(format, map);
  }

  bool Open(const AudioFormat& format, const OutputCallbacks& callbacks, std::string& reason) {
    Close();
    pa_channel_map map;
    if (!Takes(format) || !ChannelMap(format, map)) {
      reason = "the sound server has no speakers for the file's channels";
      return false;
    }
    const pa_usec_t deadline = pa_rtclock_now() + kAnswerTime;
    if (context_ != nullptr && !failed_) {
      pa_threaded_mainloop_lock(mainloop_);
      const bool answering = AnsweringAgain(deadline);
      pa_threaded_mainloop_unlock(mainloop_);
      if (!answering) {
        reason = "the sound server did not answer";
        return false;
      }
    }
    // A server that went away, or did not answer, may be back: connect anew.
    if ((context_ == nullptr || failed_) && Connect(deadline) != Connection::kReady) {
      reason = "the sound server did not answer";
      return false;
    }
    const pa_sample_spec wanted = {format.fits_16_bits ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE,
                                   static_cast<std::uint32_t>(format.rate), static_cast<std::uint8_t>(format.channels)};
    pa_threaded_mainloop_lock(mainloop_);
    const bool same =
        closed_ && pa_sample_spec_equal(&wanted, &sample_format_) != 0 && pa_channel_map_equal(&map, &map_) != 0;
    if (same && Reopen(callbacks, deadline)) {
      pa_threaded_mainloop_unlock(mainloop_);
      return true;
    }
    DropStream();
    pa_threaded_mainloop_unlock(mainloop_);
    callbacks_ = callbacks;
    sample_format_ = wanted;
    map_ = map;
    frame_bytes_ = pa_frame_size(&sample_format_);
    floats_.assign(format.fits_16_bits ? kConvertFrames * static_cast<std::size_t>(format.channels) : 0, 0.0f);

    pa_threaded_mainloop_lock(mainloop_);
    failed_ = false;
    halted_ = false;
    ending_ = false;
    written_ = heard_ = base_ = 0;
    replace_ = false;
    unsettled_ = false;
    lost_playing_ = false;
    stream_ = pa_stream_new(context_, "Velmora", &sample_format_, &map);
    bool ready = false;
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
      pa_stream_set_write_callback(stream_, &PulseOutput::OnWritable, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBuffer, &sample_format_));
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestSize, &sample_format_));
      attr.fragsize = static_cast<std::uint32_t>(-1);
      // The time is asked for when it is wanted, never interpolated, and may
      // go back when the server drops what it had not played.
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC);
      if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0) {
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
    live_ = ready;
    StartClock();
    pa_threaded_mainloop_unlock(mainloop_);
    if (!ready) {
      reason = "the sound server did not open a stream for the sound";
      Close();
    }
    return ready;
  }

  void Halt()  {
    if (stream_ == nullptr || closed_) return;
    pa_threaded_mainloop_lock(mainloop_);
    halted_ = true;
    StopEnding();
    // Corked, the server plays no more, and its read index says what was
    // heard. Corked, not flushed: a flush would drop what it holds beyond
    // that, but PipeWire's service would also drop the block it had already
    // handed on to be played next, which its read index counts.
    const pa_usec_t deadline = pa_rtclock_now() + kAnswerTime;
    const bool answered =
        Answered(deadline, &pa_stream_cork, 1) && Answered(deadline, &pa_stream_update_timing_info);
    if (answered && HeardUpToReadIndex()) {
      // Settled.
    } else if (lost_playing_) {
      // The stream went with what the server held: what was heard when it
      // went is all that was.
      written_ = heard_;
    } else {
      // A server that does not answer (a frozen one) still holds what it
      // took: all of it counts as heard until the server says what it
      // played (HeardFrames), or is known to have gone with it.
      heard_ = written_;
      unsettled_ = true;
    }
    pa_threaded_mainloop_unlock(mainloop_);
  }

  // Waits for the server to take up the stream again: one that does not
  // answer in time counts as gone, and Alive() says so.
  void Resume()  {
    if (stream_ == nullptr || closed_) return;
    const pa_usec_t deadline = pa_rtclock_now() + kAnswerTime;
    pa_threaded_mainloop_lock(mainloop_);
    Uncork(deadline);
    pa_threaded_mainloop_unlock(mainloop_);
  }

  // Silences the stream and lets it go. One the server still plays is kept,
  // corked and emptied, for the next Open of the same format, a little
  // while; any other is given back to the server.
  void Close()  {
    if (stream_ == nullptr || closed_) return;
    pa_threaded_mainloop_lock(mainloop_);
    if (!Keep()) DropStream();
    pa_threaded_mainloop_unlock(mainloop_);
  }

  // Whether a new output may take this one's place: its connection stands.
  bool Connected() {
    if (context_ == nullptr || failed_) return false;
    pa_threaded_mainloop_lock(mainloop_);
    const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(mainloop_);
    return ready;
  }

  bool Alive()  { return stream_ != nullptr && !closed_ && !failed_; }
  bool CountSettled() { return !unsettled_; }
  std::size_t BufferedFrames() const  { return buffered_; }

  std::int64_t HeardFrames()  {
    if (stream_ == nullptr || closed_) return heard_;
    pa_threaded_mainloop_lock(mainloop_);
    if (unsettled_) Recount();
    // Playing, the server says what it has played when asked.
    pa_usec_t time = 0;
    if (!halted_ && Answered(pa_rtclock_now() + kAnswerTime, &pa_stream_update_timing_info) &&
        pa_stream_get_time(stream_, &time) >= 0) {
      heard_ = std::clamp(PlayedFrames(time), heard_, written_);
      SetClock(heard_);
    }
    const std::int64_t heard = heard_;
    pa_threaded_mainloop_unlock(mainloop_);
    return heard;
  }

 private:
  // With the loop locked, closing: keeps a stream the server still plays
  // and has answered for, corked and emptied, and gives it back to the
  // server once kept too long. Nothing of the file's is asked of it since.
  bool Keep() {
    if (!live_ || failed_ || unsettled_) return false;
    halted_ = true;
    live_ = false;
    StopEnding();
    Cancel(clock_timing_);
    if (pa_operation* cork = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(cork);
    if (pa_operation* flush = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(flush);
    callbacks_ = {};
    closed_ = true;
    give_back_ = pa_context_rttime_new(context_, pa_rtclock_now() + kKeepClosedStream, &PulseOutput::OnGiveBack, this);
    return true;
  }

  static void OnGiveBack(pa_mainloop_api* api, pa_time_event* alarm, const struct timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    api->time_free(alarm);
    output->give_back_ = nullptr;
    output->DropStream();
  }

  // With the loop locked and the stream corked: plays on from what was
  // heard. False where the server does not take the stream up again in time.
  bool Uncork(pa_usec_t deadline) {
    halted_ = false;
    ending_ = false;
    lost_playing_ = false;
    StartClock();
    // While still corked, the first block takes the place of what the server
    // held beyond what was heard, so that nothing of it sounds.
    if (replace_) WriteBlock();
    if (!Answered(deadline, &pa_stream_cork, 0)) failed_ = true;
    Requested();
    return !failed_;
  }

  // With the loop locked: plays through the stream kept from the last
  // Open, of the same format, from the server's read index on; its count
  // starts there. False where the server does not say where that is, or does
  // not take the stream up again.
  bool Reopen(const OutputCallbacks& callbacks, pa_usec_t deadline) {
    Free(give_back_);
    if (failed_ || !Answered(deadline, &pa_stream_update_timing_info)) return false;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->read_index_corrupt != 0) return false;
    callbacks_ = callbacks;
    closed_ = false;
    unsettled_ = false;
    written_ = heard_ = 0;
    base_ = timing->read_index / static_cast<std::int64_t>(frame_bytes_);
    replace_ = true;
    live_ = true;
    return Uncork(deadline);
  }

  // With the loop locked: lets go of a timer that has not rung.
  void Free(pa_time_event*& alarm) {
    if (alarm == nullptr) return;
    pa_threaded_mainloop_get_api(mainloop_)->time_free(alarm);
    alarm = nullptr;
  }

  // With the loop locked: gives the stream back to the server.
  void DropStream() {
    if (stream_ == nullptr) return;
    live_ = false;
    closed_ = false;
    StopEnding();
    Cancel(clock_timing_);
    Free(give_back_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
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

  // With the loop locked: asks the server for something about the stream
  // (cork, flush, fresh timing) and waits for its answer by the deadline;
  // false when it said no or did not answer in time.
  template <typename Request, typename... Arguments>
  bool Answered(pa_usec_t deadline, Request request, Arguments... arguments) {
    if (!AnsweringAgain(deadline)) return false;
    struct Answer {
      pa_threaded_mainloop* mainloop;
      bool success = false;
    } answer{mainloop_};
    pa_operation* operation = request(
        stream_, arguments...,
        [](pa_stream*, int success, void* data) {
          auto* given = static_cast<Answer*>(data);
          given->success = success != 0;
          pa_threaded_mainloop_signal(given->mainloop, 0);
        },
        &answer);
    if (operation == nullptr) return false;
    const bool done = WaitUntil(deadline, [this, operation] {
      return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || failed_;
    });
    Cancel(operation);
    if (!done && !failed_ && probe_ == nullptr) {
      probe_ = pa_context_get_server_info(context_, &PulseOutput::OnProbeAnswered, this);
    }
    return done && answer.success;
  }

  // With the loop locked and the stream corked: the server's read index says
  // how much it took to play, which is all that will be heard. What it holds
  // beyond that stays until playback resumes, and is then written over: the
  // next write lands at the read index and counts on from the first frame
  // not heard. False when the server gave no read index.
  bool HeardUpToReadIndex() {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->read_index_corrupt != 0) return false;
    const std::int64_t read = timing->read_index / static_cast<std::int64_t>(frame_bytes_);
    heard_ = std::clamp<std::int64_t>(read - base_, 0, written_);
    written_ = heard_;
    base_ = read - heard_;
    replace_ = true;
    return true;
  }

  // With the loop locked, after a halt the server did not answer: once it
  // answers again, the stream is corked (the halt's requests reached it
  // first) and its read index says what was heard. A stream that went
  // meanwhile took what the server held with it: what the server last said
  // it had played is what was heard, though a little more may have been.
  void Recount() {
    if (!failed_ && Answered(pa_rtclock_now() + kAnswerTime, &pa_stream_update_timing_info) &&
        HeardUpToReadIndex()) {
      unsettled_ = false;
    } else if (failed_) {
      heard_ = std::clamp<std::int64_t>(clock_frames_, 0, written_);
      written_ = heard_;
      unsettled_ = false;
    }
  }

  // With the loop locked: whether the server has answered every request that
  // it let pass its deadline, waiting for that a short while at most. A
  // server answers in turn, so until then it answers nothing newer either: a
  // frozen server costs one answer time, and then a short while for each
  // step of a pause, a resume and a fresh connection, rather than an answer
  // time for each.
  bool AnsweringAgain(pa_usec_t deadline) {
    const auto unanswered = [this] {
      return probe_ != nullptr && pa_operation_get_state(probe_) == PA_OPERATION_RUNNING && !failed_;
    };
    if (unanswered()) WaitUntil(std::min(deadline, pa_rtclock_now() + kAnswerAgainTime), [&] { return !unanswered(); });
    if (unanswered()) return false;
    // Answered, or gone with the connection.
    Finish(probe_);
    return true;
  }

  static void OnProbeAnswered(pa_context*, const pa_server_info*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Finish(output->probe_);
    pa_threaded_mainloop_signal(output->mainloop_, 0);
  }

  void Disconnect() {
    if (mainloop_ != nullptr) {
      pa_threaded_mainloop_lock(mainloop_);
      DropStream();
      pa_threaded_mainloop_unlock(mainloop_);
      pa_threaded_mainloop_stop(mainloop_);
    }
    if (next_block_ != nullptr) {
      pa_threaded_mainloop_get_api(mainloop_)->defer_free(next_block_);
      next_block_ = nullptr;
    }
    Cancel(probe_);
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

  // Lets go of an operation whose callback has run.
  static void Finish(pa_operation*& operation) {
    if (operation != nullptr) pa_operation_unref(operation);
    operation = nullptr;
  }

  // Lets go of an operation that may still be running: its callback never runs.
  static void Cancel(pa_operation*& operation) {
    if (operation == nullptr) return;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    operation = nullptr;
  }

  bool Writing() const { return !halted_ && !ending_ && stream_ != nullptr; }

  // With the loop locked: the server asks for more, or has room again after
  // a resume.
  void Requested() {
    if (!Writing()) return;
    if ((!clock_running_ || ++requests_ % kTimingEvery == 0) && clock_timing_ == nullptr) {
      clock_timing_ = pa_stream_update_timing_info(stream_, &PulseOutput::OnClockTiming, this);
    }
    WriteBlock();
  }

  // With the loop locked: writes one block of what the server asked for.
  // The next is written once the connection has sent this one on
  // (OnBlockSent): a request's worth of samples is never all in memory.
  void WriteBlock() {
    pa_threaded_mainloop_get_api(mainloop_)->defer_enable(next_block_, 0);
    if (!Writing() || !block_free_) return;
    std::size_t bytes = pa_stream_writable_size(stream_);
    if (bytes == static_cast<std::size_t>(-1)) return;
    // A block that replaces what the server holds goes whatever the server
    // last asked for: it frees room rather than taking it. It is one tile at
    // most, since the client library sends each tile of a larger block with
    // the block's seek, and each would land at the read index.
    if (replace_) bytes = pa_context_get_tile_size(context_, &sample_format_);
    if (bytes < frame_bytes_) return;
    const std::size_t frames = std::min(bytes, block_.size()) / frame_bytes_;
    const std::size_t got = PullInto(block_.data(), frames);
    if (got > 0) {
      block_free_ = false;
      if (pa_stream_write_ext_free(stream_, block_.data(), got * frame_bytes_, &PulseOutput::OnBlockSent, this, 0,
                                   replace_ ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE) < 0) {
        block_free_ = true;
        return;
      }
      replace_ = false;
    } else if (replace_) {
      // Nothing is left to play: what the server holds goes unheard.
      if (pa_operation* flush = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(flush);
      replace_ = false;
    }
    written_ += static_cast<std::int64_t>(got);
    if (got < frames) StartEnding();
  }

  // Pulls frames into the server's buffer, in its sample format.
  std::size_t PullInto(void* data, std::size_t frames) {
    if (floats_.empty()) return callbacks_.Pull(static_cast<float*>(data), frames);
    const std::size_t channels = sample_format_.channels;
    auto* out = static_cast<std::int16_t*>(data);
    std::size_t got = 0;
    while (got < frames) {
      const std::size_t wanted = std::min(frames - got, kConvertFrames);
      const std::size_t pulled = callbacks_.Pull(floats_.data(), wanted);
      ToSixteenBits(floats_.data(), out + got * channels, pulled * channels);
      got += pulled;
      if (pulled < wanted) break;
    }
    return got;
  }

  // The sound has ended. The server plays out what it holds (drained even
  // when that is less than it waits for before it starts), and the sink then
  // what it took: once both are through, the last frame has been heard. The
  // server's read index says when it has taken the last frame: it is asked
  // when that is due, and whenever the drain is answered (PipeWire's service
  // answers a drain some cycles after its buffer ran dry, and one asked for
  // before a pause as soon as the stream resumes).
  void StartEnding() {
    ending_ = true;
    end_read_ = -1;
    drain_ = pa_stream_drain(stream_, &PulseOutput::OnDrained, this);
    AskEndTiming();
  }

  void StopEnding() {
    ending_ = false;
    Cancel(drain_);
    Cancel(end_timing_);
    Free(end_check_);
    Free(end_alarm_);
  }

  // With the loop locked, ending: asks the server how far it has played,
  // unless it is being asked or the last frame is known to be on its way.
  void AskEndTiming() {
    if (end_timing_ != nullptr || end_alarm_ != nullptr) return;
    end_timing_ = pa_stream_update_timing_info(stream_, &PulseOutput::OnEndTiming, this);
    if (end_timing_ == nullptr) EndHeard();
  }

  void EndHeard() {
    ending_ = false;
    callbacks_.Ended();
  }

  static void OnDrained(pa_stream*, int success, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Finish(output->drain_);
    if (success != 0 && output->ending_) output->AskEndTiming();
  }

  static void OnEndTiming(pa_stream* stream, int success, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Finish(output->end_timing_);
    if (!output->ending_ || output->end_alarm_ != nullptr) return;
    const pa_timing_info* timing = success != 0 ? pa_stream_get_timing_info(stream) : nullptr;
    const bool indexed = timing != nullptr && timing->read_index_corrupt == 0 && timing->write_index_corrupt == 0;
    if (indexed && timing->read_index < timing->write_index) {
      // Asked again a little before what the server holds is due to have
      // been taken (at least every quarter of a second), then every few
      // milliseconds: the last read index short of the end is then that of
      // the start of the graph cycle that takes the last frame.
      output->end_read_ = timing->read_index;
      output->Free(output->end_check_);
      const pa_usec_t due = pa_bytes_to_usec(static_cast<std::uint64_t>(timing->write_index - timing->read_index),
                                             &output->sample_format_);
      const pa_usec_t wait = due > kEndCheckLead + kEndCheckEvery
                                 ? std::min<pa_usec_t>(due - kEndCheckLead, 250 * PA_USEC_PER_MSEC)
                                 : kEndCheckEvery;
      output->end_check_ =
          pa_context_rttime_new(output->context_, pa_rtclock_now() + wait, &PulseOutput::OnEndCheck, self);
      if (output->end_check_ != nullptr) return;
    }
    // The last frame is with the sink. One that says how far behind its
    // speakers are plays it out in that time. PipeWire's null sink says
    // nothing, and takes a graph cycle at a time: the last frame sounds as
    // far into the cycle that took it as it lies past the cycle's start.
    pa_usec_t rest = 0;
    if (timing != nullptr && timing->sink_usec > 0) {
      rest = timing->sink_usec;
    } else if (indexed && output->end_read_ >= 0 && output->end_read_ < timing->write_index) {
      rest = std::min(pa_bytes_to_usec(static_cast<std::uint64_t>(timing->write_index - output->end_read_),
                                       &output->sample_format_),
                      kEndCheckLead);
    }
    if (rest > 0) {
      output->end_alarm_ =
          pa_context_rttime_new(output->context_, pa_rtclock_now() + rest, &PulseOutput::OnEndAlarm, self);
      if (output->end_alarm_ != nullptr) return;
    }
    output->EndHeard();
  }

  static void OnEndCheck(pa_mainloop_api* api, pa_time_event* alarm, const struct timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    api->time_free(alarm);
    output->end_check_ = nullptr;
    if (output->ending_) output->AskEndTiming();
  }

  static void OnEndAlarm(pa_mainloop_api* api, pa_time_event* alarm, const struct timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    api->time_free(alarm);
    output->end_alarm_ = nullptr;
    if (output->ending_) output->EndHeard();
  }

  static void OnWritable(pa_stream*, std::size_t, void* self) { static_cast<PulseOutput*>(self)->Requested(); }

  static void OnNextBlock(pa_mainloop_api*, pa_defer_event*, void* self) {
    static_cast<PulseOutput*>(self)->WriteBlock();
  }

  // With the loop locked, or stopped: the connection is done with the block.
  static void OnBlockSent(void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    output->block_free_ = true;
    if (output->next_block_ != nullptr && output->Writing()) {
      pa_threaded_mainloop_get_api(output->mainloop_)->defer_enable(output->next_block_, 1);
    }
  }

  static void OnContextState(pa_context* context, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) output->Fail();
    pa_threaded_mainloop_signal(output->mainloop_, 0);
  }

  static void OnStreamState(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) output->Fail();
    pa_threaded_mainloop_signal(output->mainloop_, 0);
  }

  // With the loop locked: the server or our stream is gone. A stream that was
  // playing says so once.
  void Fail() {
    failed_ = true;
    if (!live_) return;
    live_ = false;
    if (!halted_) {
      // Playback went on from the last time the server said what it had
      // played up to now, and stopped here; before the sound was known to
      // have started, nothing more is known to have been heard.
      std::int64_t played = clock_frames_;
      if (clock_running_) {
        const auto since = static_cast<std::int64_t>(pa_rtclock_now() - clock_time_);
        played += since * static_cast<std::int64_t>(sample_format_.rate) / 1000000;
      }
      heard_ = std::clamp(played, heard_, written_);
      lost_playing_ = true;
    }
    callbacks_.Lost();
  }

  // The frames of this playback that the server has played by its stream
  // time `time`.
  std::int64_t PlayedFrames(pa_usec_t time) const {
    return static_cast<std::int64_t>(pa_usec_to_bytes(time, &sample_format_) / frame_bytes_) - base_;
  }

  // With the loop locked: the clock that says what has been heard while
  // playing, should the server go: `frames` were heard by now.
  void SetClock(std::int64_t frames) {
    clock_frames_ = frames;
    clock_time_ = pa_rtclock_now();
    if (frames > clock_start_) clock_running_ = true;
  }

  // Playback starts, or goes on, from what has been heard; the clock runs
  // once the server says that it has played more.
  void StartClock() {
    requests_ = 0;
    clock_start_ = heard_;
    clock_running_ = false;
    SetClock(heard_);
  }

  static void OnClockTiming(pa_stream* stream, int success, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Finish(output->clock_timing_);
    pa_usec_t time = 0;
    if (success == 0 || output->halted_ || pa_stream_get_time(stream, &time) < 0) return;
    output->SetClock(std::clamp(output->PlayedFrames(time), output->heard_, output->written_));
  }

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_defer_event* next_block_ = nullptr;  // enabled once a block has gone and more is wanted
  // Samples on their way to the server, from the pull: the connection reads
  // them from here, and they may be overwritten once it has sent them.
  std::vector<std::byte> block_ = std::vector<std::byte>(kBlockBytes);
  bool block_free_ = true;
  pa_sample_spec sample_format_{};  // the stream's: sample type, rate and channel count
  pa_channel_map map_{};
  OutputCallbacks callbacks_;
  std::size_t frame_bytes_ = 0;
  std::vector<float> floats_;  // for 16-bit samples, on the way from the pull
  std::size_t buffered_ = 0;
  // Frames, with the loop locked: written_ counts those written since Open
  // that may still be heard, heard_ those heard, and base_ is the server's
  // frame index where the count starts.
  std::int64_t written_ = 0;
  std::int64_t heard_ = 0;
  std::int64_t base_ = 0;
  // What had been heard by when, while playing (on PulseAudio's clock), and
  // whether the sound has started since the clock did.
  std::int64_t clock_frames_ = 0;
  pa_usec_t clock_time_ = 0;
  std::int64_t clock_start_ = 0;
  bool clock_running_ = false;
  unsigned requests_ = 0;  // since playback started
  pa_operation* clock_timing_ = nullptr;
  pa_operation* probe_ = nullptr;  // asked once a request went unanswered; done once the server answers again
  bool replace_ = false;  // the next write goes at the server's read index, over what it holds
  bool lost_playing_ = false;  // the stream went while playing: heard_ is what was heard by then
  bool unsettled_ = false;  // halted unanswered: heard_ counts all written, which the server may not have played
  bool halted_ = false;
  bool live_ = false;  // the stream is open and not known to be lost
  bool closed_ = false;  // the stream is kept, corked, for the next Open
  pa_time_event* give_back_ = nullptr;  // when a kept stream goes back to the server
  bool ending_ = false;  // the last frame is written; waiting for it to be heard
  pa_operation* drain_ = nullptr;
  pa_operation* end_timing_ = nullptr;
  std::int64_t end_read_ = -1;  // ending: the last read index short of what was written, in bytes
  pa_time_event* end_check_ = nullptr;  // when the server is next asked whether it has taken the last frame
  pa_time_event* end_alarm_ = nullptr;  // when the last frame, taken, has been through the sink
  std::atomic<bool> failed_ = false;
};

// The output a device plays through. Once the device lets it go, the
// connection to the server, and the stream it kept, wait for the next
// device: opening another file and playing it costs no new connection, and
// no new stream where the format is the same. One waits at a time, for the
// rest of the run.
class KeptPulseOutput final {
 public:
  explicit KeptPulseOutput(std::unique_ptr<PulseOutput> output) : output_(std::move(output)) {}
  ~KeptPulseOutput() {
    output_->Close();
    std::unique_ptr<PulseOutput> before;
    {
      std::lock_guard lock(SpareMutex());
      before.reset(Spare());
      Spare() = output_.release();
    }
  }
  KeptPulseOutput(const KeptPulseOutput&) = delete;
  KeptPulseOutput& operator=(const KeptPulseOutput&) = delete;

  static std::unique_ptr<KeptPulseOutput> Create(std::string& reason) {
    std::unique_ptr<PulseOutput> spare;
    {
      std::lock_guard lock(SpareMutex());
      spare.reset(Spare());
      Spare() = nullptr;
    }
    if (spare != nullptr && spare->Connected()) return std::make_unique<KeptPulseOutput>(std::move(spare));
    spare.reset();
    auto output = PulseOutput::Create(reason);
    if (output == nullptr) return nullptr;
    return std::make_unique<KeptPulseOutput>(std::move(output));
  }

  bool Takes(const AudioFormat& format) const { return output_->Takes(format); }
  bool Open(const AudioFormat& format, const OutputCallbacks& callbacks, std::string& reason) {
    return output_->Open(format, callbacks, reason);
  }
  void Halt() { output_->Halt(); }
  void Resume() { output_->Resume(); }
  void Close() { output_->Close(); }
  bool Alive() { return output_->Alive(); }
  std::int64_t HeardFrames() { return output_->HeardFrames(); }
  bool CountSettled() { return output_->CountSettled(); }
  std::size_t BufferedFrames() const { return output_->BufferedFrames(); }

 private:
  static std::mutex& SpareMutex() {
    static std::mutex mutex;
    return mutex;
  }
  // Never freed: the server sees the connection end with the process.
  static PulseOutput*& Spare() {
    static PulseOutput* spare = nullptr;
    return spare;
  }

  std::unique_ptr<PulseOutput> output_;
};

}  // namespace
}  // namespace velmora::audio

VELMORA_EXPORT_OUTPUT(velmora::audio::KeptPulseOutput)
