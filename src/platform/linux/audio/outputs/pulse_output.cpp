// Sound through PulseAudio's client library, which reaches PulseAudio and
// PipeWire's PulseAudio server alike. An output module of its own: a run
// that plays nothing never maps the client library.
//
// The stream's states, and the events that move it from one to another,
// are drawn at the top of pulse_stream.h:
//   no stream -> connecting -> playing -> draining -> ended
//   playing, draining, ended -> halted -> playing;  -> kept -> connecting;  any -> lost
// This file carries the changes out with the calls to the server.

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/common/channel_layout.h"
#include "audio/common/sixteen_bits.h"
#include "audio/outputs/output_export.h"
#include "audio/outputs/pulse_stream.h"

namespace velmora::audio {
namespace {

// PulseAudio's position for each of WAV's speaker bits, in bit order.
constexpr pa_channel_position_t kPositions[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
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
// While it plays, the server is to hold at least this much that it has not
// played: a write that finds less than that ready waits for more only as
// long as the server holds more than this, and then writes silence, heard
// as a gap, rather than let the server run dry (or, after a resume, play
// what it held from before). The server's hold is looked at again at least
// this often while a write waits for more.
constexpr pa_usec_t kMustHold = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kHoldCheckEvery = 250 * PA_USEC_PER_MSEC;
// A closed stream stays with the server, corked, for this long: the next
// file of the same format plays through it at once. A new stream takes the
// server some milliseconds to set up (PipeWire's service 15 ms and more).
constexpr pa_usec_t kKeepClosedStream = 3 * PA_USEC_PER_SEC;

enum class Connection { kReady, kNoServer, kNoAnswer };

using pulse::Draining;
using pulse::Halted;
using pulse::Held;
using pulse::Kept;
using pulse::Playing;
namespace event = pulse::event;

// A request to the server, held until its answer comes: let go of before
// then, it is cancelled, and its callback never runs.
Held Request(pa_operation* operation) {
  if (operation == nullptr) return {};
  return Held(
      operation,
      [](void*, void* thing) {
        auto* running = static_cast<pa_operation*>(thing);
        if (pa_operation_get_state(running) == PA_OPERATION_RUNNING) pa_operation_cancel(running);
        pa_operation_unref(running);
      },
      nullptr);
}

// A timer, freed when let go of, rung or not.
Held Timer(pa_mainloop_api* api, pa_time_event* alarm) {
  if (alarm == nullptr) return {};
  return Held(
      alarm,
      [](void* loop, void* thing) {
        static_cast<pa_mainloop_api*>(loop)->time_free(static_cast<pa_time_event*>(thing));
      },
      api);
}

// In its callback: lets go of a request whose answer has come.
void Finish(Held& request) {
  if (void* operation = request.Forget()) pa_operation_unref(static_cast<pa_operation*>(operation));
}

// Lets go of a request that is not a state's (one that may still be running:
// its callback never runs).
void Cancel(pa_operation*& operation) {
  if (operation == nullptr) return;
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  operation = nullptr;
}

// Holds the main loop's lock for a scope; nothing to hold while there is no
// loop, and so no thread of its own.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
    if (mainloop_ != nullptr) pa_threaded_mainloop_lock(mainloop_);
  }
  ~LoopLock() {
    if (mainloop_ != nullptr) pa_threaded_mainloop_unlock(mainloop_);
  }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* mainloop_;
};

// The caller's methods run on the program's threads, one at a time; the
// callbacks on the main loop's thread, which holds the loop's lock while it
// runs them. The stream, its state and all that the callbacks read are read
// and changed only with that lock held.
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
    renew_ = false;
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
    bool answered = false;
    bool ready = false;
    {
      LoopLock lock(mainloop_);
      answered = WaitUntil(deadline, [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      });
      ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    if (ready) return Connection::kReady;
    Disconnect();
    return answered ? Connection::kNoServer : Connection::kNoAnswer;
  }

  bool Takes(const AudioFormat& format) const {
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
    // A server that went away, or did not answer, may be back: connect anew.
    bool renew = context_ == nullptr;
    if (!renew) {
      LoopLock lock(mainloop_);
      renew = renew_;
      if (!renew && !AnsweringAgain(deadline)) {
        reason = "the sound server did not answer";
        return false;
      }
    }
    if (renew && Connect(deadline) != Connection::kReady) {
      reason = "the sound server did not answer";
      return false;
    }
    const pa_sample_spec wanted = {format.fits_16_bits ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE,
                                   static_cast<std::uint32_t>(format.rate), static_cast<std::uint8_t>(format.channels)};
    LoopLock lock(mainloop_);
    const bool same = stream_.Is(Kept{}) && pa_sample_spec_equal(&wanted, &sample_format_) != 0 &&
                      pa_channel_map_equal(&map, &map_) != 0;
    if (same && Reopen(callbacks, deadline)) return true;
    DropStream();
    callbacks_ = callbacks;
    Listen(callbacks_.ready());
    sample_format_ = wanted;
    map_ = map;
    frame_bytes_ = pa_frame_size(&sample_format_);
    floats_.assign(format.fits_16_bits ? kConvertFrames * static_cast<std::size_t>(format.channels) : 0, 0.0f);
    stream_.rate = format.rate;
    renew_ = false;
    if (NewStream(deadline)) return true;
    // A server that could not give us a stream is connected to anew next time.
    renew_ = true;
    DropStream();
    reason = "the sound server did not open a stream for the sound";
    return false;
  }

  void Halt() {
    LoopLock lock(mainloop_);
    if (!stream_.Open()) return;
    stream_.Apply(event::Halt{});
    // Corked, the server plays no more, and its read index says what was
    // heard. Corked, not flushed: a flush would drop what it holds beyond
    // that, but PipeWire's service would also drop the block it had already
    // handed on to be played next, which its read index counts.
    const pa_usec_t deadline = pa_rtclock_now() + kAnswerTime;
    std::optional<std::int64_t> read;
    if (Answered(deadline, &pa_stream_cork, 1) && Answered(deadline, &pa_stream_update_timing_info)) read = ReadIndex();
    stream_.Apply(event::Corked{read});
  }

  // Waits for the server to take up the stream again: one that does not
  // answer in time counts as gone, and Alive() says so.
  void Resume() {
    LoopLock lock(mainloop_);
    if (stream_.Is(Halted{})) Uncork(pa_rtclock_now() + kAnswerTime);
  }

  // Silences the stream and lets it go. One the server still plays is kept,
  // corked and emptied, for the next Open of the same format, a little
  // while; any other is given back to the server.
  void Close() {
    LoopLock lock(mainloop_);
    Listen(-1);
    if (stream_.Is(Kept{})) return;
    if (!Keep()) DropStream();
  }

  // Whether a new output may take this one's place: its connection stands.
  bool Connected() {
    if (context_ == nullptr) return false;
    LoopLock lock(mainloop_);
    return !renew_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  bool Alive() {
    LoopLock lock(mainloop_);
    return stream_.Open() && !renew_;
  }

  bool CountSettled() {
    LoopLock lock(mainloop_);
    return stream_.Settled();
  }

  std::size_t BufferedFrames() const { return buffered_; }

  std::int64_t HeardFrames() {
    LoopLock lock(mainloop_);
    if (!stream_.Settled()) Recount();
    // Playing, the server says what it has played when asked.
    pa_usec_t time = 0;
    if (stream_.Clock() != nullptr && Answered(pa_rtclock_now() + kAnswerTime, &pa_stream_update_timing_info) &&
        pa_stream_get_time(pa_stream_, &time) >= 0) {
      stream_.Apply(event::Heard{ServerFrames(time), pa_rtclock_now()});
    }
    return stream_.heard;
  }

 private:
  // With the loop locked: a new stream for the format set, by the deadline.
  // False where the server did not open it in time.
  bool NewStream(pa_usec_t deadline) {
    pa_stream_ = pa_stream_new(context_, "Velmora", &sample_format_, &map_);
    if (pa_stream_ == nullptr) return false;
    stream_.Apply(event::Connect{});
    pa_stream_set_state_callback(pa_stream_, &PulseOutput::OnStreamState, this);
    pa_stream_set_write_callback(pa_stream_, &PulseOutput::OnWritable, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBuffer, &sample_format_));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestSize, &sample_format_));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // The time is asked for when it is wanted, never interpolated, and may
    // go back when the server drops what it had not played.
    // It starts corked, and plays once it holds the server's first request
    // (WriteBlock): the sound comes from the ring a block at a time, and a
    // server that started on the first of them would find the rest late.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(pa_stream_, nullptr, &attr, flags, nullptr, nullptr) != 0) return false;
    WaitUntil(deadline, [this] {
      const pa_stream_state_t state = pa_stream_get_state(pa_stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(pa_stream_) != PA_STREAM_READY || !stream_.Is(pulse::Connecting{})) return false;
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(pa_stream_);
    buffered_ = (granted != nullptr ? granted->tlength : attr.tlength) / frame_bytes_;
    // The server's first request came while connecting: it is answered now.
    stream_.Apply(event::Ready{pa_rtclock_now()});
    Requested();
    return true;
  }

  // With the loop locked, closing: keeps a stream the server still plays
  // and has answered for, corked and emptied, and gives it back to the
  // server once kept too long. Nothing of the file's is asked of it since.
  bool Keep() {
    if (renew_ || !stream_.Open() || !stream_.Settled()) return false;
    stream_.Apply(event::Keep{});
    if (pa_operation* cork = pa_stream_cork(pa_stream_, 1, nullptr, nullptr)) pa_operation_unref(cork);
    if (pa_operation* flush = pa_stream_flush(pa_stream_, nullptr, nullptr)) pa_operation_unref(flush);
    callbacks_ = {};
    stream_.As<Kept>()->give_back =
        Timer(pa_threaded_mainloop_get_api(mainloop_),
              pa_context_rttime_new(context_, pa_rtclock_now() + kKeepClosedStream, &PulseOutput::OnGiveBack, this));
    return true;
  }

  static void OnGiveBack(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    // The timer goes with the state it belongs to.
    static_cast<PulseOutput*>(self)->DropStream();
  }

  // With the loop locked and the stream corked: plays on from what was
  // heard. False where the server does not take the stream up again in time.
  bool Uncork(pa_usec_t deadline) {
    stream_.Apply(event::Resume{pa_rtclock_now()});
    // While still corked, the first block takes the place of what the server
    // held beyond what was heard, so that nothing of it sounds.
    if (const Playing* playing = stream_.As<Playing>(); playing != nullptr && playing->replace) WriteBlock();
    if (!Answered(deadline, &pa_stream_cork, 0)) {
      renew_ = true;
      stream_.Apply(event::Unanswered{});
      return false;
    }
    Requested();
    return true;
  }

  // With the loop locked: plays through the stream kept from the last
  // Open, of the same format, from the server's read index on; its count
  // starts there. False where the server does not say where that is, or does
  // not take the stream up again.
  bool Reopen(const OutputCallbacks& callbacks, pa_usec_t deadline) {
    stream_.Apply(event::Connect{});
    std::optional<std::int64_t> read;
    if (!renew_ && Answered(deadline, &pa_stream_update_timing_info)) read = ReadIndex();
    if (!read || !stream_.Is(pulse::Connecting{})) return false;
    callbacks_ = callbacks;
    Listen(callbacks_.ready());
    stream_.Apply(event::KeptReady{*read});
    return Uncork(deadline);
  }

  // With the loop locked: gives the stream back to the server, with all
  // that its state asked of the server.
  void DropStream() {
    stream_.Apply(event::Dropped{});
    if (pa_stream_ == nullptr) return;
    pa_stream_set_state_callback(pa_stream_, nullptr, nullptr);
    pa_stream_set_write_callback(pa_stream_, nullptr, nullptr);
    pa_stream_disconnect(pa_stream_);
    pa_stream_unref(pa_stream_);
    pa_stream_ = nullptr;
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
    if (pa_stream_ == nullptr || !AnsweringAgain(deadline)) return false;
    struct Answer {
      pa_threaded_mainloop* mainloop;
      bool success = false;
    } answer{mainloop_};
    pa_operation* operation = request(
        pa_stream_, arguments...,
        [](pa_stream*, int success, void* data) {
          auto* given = static_cast<Answer*>(data);
          given->success = success != 0;
          pa_threaded_mainloop_signal(given->mainloop, 0);
        },
        &answer);
    if (operation == nullptr) return false;
    const bool done = WaitUntil(
        deadline, [this, operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || renew_; });
    Cancel(operation);
    if (!done && !renew_ && probe_ == nullptr) {
      probe_ = pa_context_get_server_info(context_, &PulseOutput::OnProbeAnswered, this);
    }
    return done && answer.success;
  }

  // With the loop locked and the stream corked: the server's read index, in
  // frames; none where the server gave none.
  std::optional<std::int64_t> ReadIndex() {
    const pa_timing_info* timing = pa_stream_get_timing_info(pa_stream_);
    if (timing == nullptr || timing->read_index_corrupt != 0) return std::nullopt;
    return timing->read_index / static_cast<std::int64_t>(frame_bytes_);
  }

  // With the loop locked, after a halt the server did not answer: once it
  // answers again, the stream is corked (the halt's requests reached it
  // first) and its read index says what was heard. (A stream that went
  // meanwhile was counted when it went.)
  void Recount() {
    std::optional<std::int64_t> read;
    if (!renew_ && Answered(pa_rtclock_now() + kAnswerTime, &pa_stream_update_timing_info)) read = ReadIndex();
    stream_.Apply(event::Recounted{read});
  }

  // With the loop locked: whether the server has answered every request that
  // it let pass its deadline, waiting for that a short while at most. A
  // server answers in turn, so until then it answers nothing newer either: a
  // frozen server costs one answer time, and then a short while for each
  // step of a pause, a resume and a fresh connection, rather than an answer
  // time for each.
  bool AnsweringAgain(pa_usec_t deadline) {
    const auto unanswered = [this] {
      return probe_ != nullptr && pa_operation_get_state(probe_) == PA_OPERATION_RUNNING && !renew_;
    };
    if (unanswered()) WaitUntil(std::min(deadline, pa_rtclock_now() + kAnswerAgainTime), [&] { return !unanswered(); });
    if (unanswered()) return false;
    // Answered, or gone with the connection.
    if (probe_ != nullptr) pa_operation_unref(probe_);
    probe_ = nullptr;
    return true;
  }

  static void OnProbeAnswered(pa_context*, const pa_server_info*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (output->probe_ != nullptr) pa_operation_unref(output->probe_);
    output->probe_ = nullptr;
    pa_threaded_mainloop_signal(output->mainloop_, 0);
  }

  void Disconnect() {
    if (mainloop_ != nullptr) {
      {
        LoopLock lock(mainloop_);
        Listen(-1);
        DropStream();
      }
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

  // With the loop locked: tells the program what an event says to tell it.
  void Tell(pulse::Told told) {
    if (told.ended) callbacks_.Ended();
    if (told.lost) callbacks_.Lost();
  }

  // With the loop locked: the server asks for more, or has room again after
  // a resume.
  void Requested() {
    Playing* playing = stream_.As<Playing>();
    if (playing == nullptr) return;
    pulse::PlayClock& clock = playing->clock;
    if ((!clock.running || ++clock.requests % kTimingEvery == 0) && !playing->clock_timing) {
      playing->clock_timing = Request(pa_stream_update_timing_info(pa_stream_, &PulseOutput::OnClockTiming, this));
    }
    WriteBlock();
  }

  // With the loop locked: writes one block of what the server asked for.
  // The next is written once the connection has sent this one on
  // (OnBlockSent): a request's worth of samples is never all in memory.
  // What is not ready yet is written once it is (OnReady), or, as silence,
  // once the server must have it (OnRefill).
  void WriteBlock() {
    pa_threaded_mainloop_get_api(mainloop_)->defer_enable(next_block_, 0);
    Playing* playing = stream_.As<Playing>();
    if (playing == nullptr || block_sending_) return;
    const bool replace = playing->replace;
    std::size_t bytes = pa_stream_writable_size(pa_stream_);
    if (bytes == static_cast<std::size_t>(-1)) return;
    // A block that replaces what the server holds goes whatever the server
    // last asked for: it frees room rather than taking it. It is one tile at
    // most, since the client library sends each tile of a larger block with
    // the block's seek, and each would land at the read index.
    if (replace) bytes = pa_context_get_tile_size(context_, &sample_format_);
    if (bytes < frame_bytes_) return;
    const std::size_t frames = std::min(bytes, block_.size()) / frame_bytes_;
    // The block must be whole (silence where the sound is not ready) when
    // it is written over what the server holds, whose rest would sound after
    // it; when nothing came for long after a resume, before the server's
    // clock runs; and when the server is down to what it must hold. Until
    // its clock runs, the server may not have started: it waits to hold a
    // request's worth and more, and has nothing to run out of. A new stream
    // that nothing came for for long (a read stalled, or the machine is
    // busy) starts at once with what it holds, made up to what it must hold:
    // the stall is heard where it falls, once that has played, and a short
    // one not at all.
    const pa_usec_t now = pa_rtclock_now();
    const bool started = playing->clock.running || playing->started_short != 0;
    if (started) playing->starved = false;
    const bool must =
        replace || playing->starved || (started && Holding(*playing, now) < static_cast<std::int64_t>(HoldFrames()));
    const OutputCallbacks::Pulled pulled = PullInto(block_.data(), frames, must ? frames : 0);
    const std::size_t got = pulled.frames;
    if (got > 0) playing->last_write = now;
    if (got > 0) {
      block_sending_ = true;
      if (pa_stream_write_ext_free(pa_stream_, block_.data(), got * frame_bytes_, &PulseOutput::OnBlockSent, this, 0,
                                   replace ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE) < 0) {
        block_sending_ = false;
        return;
      }
    } else if (replace) {
      // Nothing is left to play: what the server holds goes unheard.
      if (pa_operation* flush = pa_stream_flush(pa_stream_, nullptr, nullptr)) pa_operation_unref(flush);
    }
    if (playing->held &&
        (pulled.ended || playing->started_short != 0 || pa_stream_writable_size(pa_stream_) < frame_bytes_)) {
      // All it asked for, all there is, or all it will have for a while.
      playing->held = false;
      if (pa_operation* uncork = pa_stream_cork(pa_stream_, 0, nullptr, nullptr)) pa_operation_unref(uncork);
      // Short of what the server waits for before it plays, it is told to
      // play all the same.
      if (playing->started_short != 0) {
        if (pa_operation* trigger = pa_stream_trigger(pa_stream_, nullptr, nullptr)) pa_operation_unref(trigger);
      }
    }
    stream_.Apply(event::Wrote{static_cast<std::int64_t>(got), pulled.ended});
    if (Draining* draining = stream_.As<Draining>()) StartEnding(*draining);
    if (Playing* still = stream_.As<Playing>(); still != nullptr && got < frames && !still->refill) {
      // Short of sound: looked at again when the server is down to what it
      // must hold, or sooner.
      const auto rate = static_cast<std::int64_t>(sample_format_.rate);
      const std::int64_t spare =
          started ? std::clamp<std::int64_t>(Holding(*still, now) - static_cast<std::int64_t>(HoldFrames()), 0, rate)
                  : rate;
      const auto wait = static_cast<pa_usec_t>(spare) * PA_USEC_PER_SEC / static_cast<pa_usec_t>(rate);
      still->refill =
          Timer(pa_threaded_mainloop_get_api(mainloop_),
                pa_context_rttime_new(context_, now + std::min(wait, kHoldCheckEvery), &PulseOutput::OnRefill, this));
    }
  }

  // With the loop locked, once the server has started: how many frames
  // written it has not played by `now`, as far as its clock says; started
  // short, before its clock runs, as though it had played since then.
  std::int64_t Holding(const Playing& playing, pa_usec_t now) const {
    const auto rate = static_cast<int>(sample_format_.rate);
    if (playing.clock.running || playing.started_short == 0) return stream_.written - playing.clock.At(now, rate);
    const pa_usec_t since = now > playing.started_short ? now - playing.started_short : 0;
    return stream_.written - playing.clock.start -
           static_cast<std::int64_t>(since * static_cast<pa_usec_t>(rate) / PA_USEC_PER_SEC);
  }
  std::size_t HoldFrames() const { return pa_usec_to_bytes(kMustHold, &sample_format_) / frame_bytes_; }

  // With the loop locked: the program's word that more sound is ready comes
  // from `fd` from now on (none when negative).
  void Listen(int fd) {
    if (mainloop_ == nullptr) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    if (ready_ != nullptr) api->io_free(ready_);
    ready_ = fd >= 0 ? api->io_new(api, fd, PA_IO_EVENT_INPUT, &PulseOutput::OnReady, this) : nullptr;
  }

  // Pulls frames into the server's buffer, in its sample format: at least
  // `at_least` of them, unless the sound ends first.
  OutputCallbacks::Pulled PullInto(void* data, std::size_t frames, std::size_t at_least) {
    if (floats_.empty()) return callbacks_.Pull(static_cast<float*>(data), frames, at_least);
    const std::size_t channels = sample_format_.channels;
    auto* out = static_cast<std::int16_t*>(data);
    OutputCallbacks::Pulled got;
    while (got.frames < frames) {
      const std::size_t wanted = std::min(frames - got.frames, kConvertFrames);
      const std::size_t needed = at_least > got.frames ? std::min(wanted, at_least - got.frames) : 0;
      const OutputCallbacks::Pulled pulled = callbacks_.Pull(floats_.data(), wanted, needed);
      ToSixteenBits(floats_.data(), out + got.frames * channels, pulled.frames * channels);
      got.frames += pulled.frames;
      got.ended = pulled.ended;
      if (pulled.ended || pulled.frames < wanted) break;
    }
    return got;
  }

  // The sound has ended. The server plays out what it holds (drained even
  // when that is less than it waits for before it starts), and the sink then
  // what it took: once both are through, the last frame has been heard. The
  // server's read index says when it has taken the last frame: it is asked
  // when that is due, and whenever the drain is answered. The last frame
  // counts as heard once that time has passed and the drain is answered
  // too: PipeWire's service counts a frame as read some milliseconds before
  // its sink plays it (more where its graph misses a cycle on a busy
  // machine), and answers the drain a cycle or two after its buffer ran dry,
  // once its sink has taken the last frame; PulseAudio answers about when the
  // sink's delay runs out. (PipeWire's service also answers a drain asked
  // for before a pause as soon as the stream resumes: then the read index
  // alone tells.)
  void StartEnding(Draining& draining) {
    draining.drain = Request(pa_stream_drain(pa_stream_, &PulseOutput::OnDrained, this));
    if (!draining.drain) Tell(stream_.Apply(event::Drained{}));
    AskEndTiming();
  }

  // With the loop locked, draining: asks the server how far it has played,
  // unless it is being asked or the last frame is known to be on its way.
  void AskEndTiming() {
    Draining* draining = stream_.As<Draining>();
    if (draining == nullptr || draining->end_timing || draining->end_alarm) return;
    draining->end_timing = Request(pa_stream_update_timing_info(pa_stream_, &PulseOutput::OnEndTiming, this));
    if (!draining->end_timing) EndNow();
  }

  // With the loop locked, draining: the last frame is due by the read index
  // (and the sink's delay). Heard once the drain is answered too, which is
  // waited for an answer time at most: a server that has played its last
  // frame and says nothing of it counts as done.
  void LastDue() {
    Tell(stream_.Apply(event::LastDue{}));
    Draining* draining = stream_.As<Draining>();
    if (draining == nullptr || draining->drain_wait) return;
    draining->drain_wait =
        Timer(pa_threaded_mainloop_get_api(mainloop_),
              pa_context_rttime_new(context_, pa_rtclock_now() + kAnswerTime, &PulseOutput::OnDrainWaited, this));
    if (!draining->drain_wait) Tell(stream_.Apply(event::Drained{}));
  }

  // With the loop locked, draining: nothing more will tell when the last
  // frame is heard (the server could not be asked): it counts as heard now.
  void EndNow() {
    Tell(stream_.Apply(event::Drained{}));
    Tell(stream_.Apply(event::LastDue{}));
  }

  // The callbacks of requests and timers that belong to a state run only in
  // that state: the state lets go of them when it ends.
  static void OnDrained(pa_stream*, int success, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Draining* draining = output->stream_.As<Draining>();
    if (draining == nullptr) return;
    Finish(draining->drain);
    output->Tell(output->stream_.Apply(event::Drained{}));
    if (success != 0) output->AskEndTiming();
  }

  static void OnEndTiming(pa_stream* stream, int success, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Draining* draining = output->stream_.As<Draining>();
    if (draining == nullptr) return;
    Finish(draining->end_timing);
    if (draining->end_alarm) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(output->mainloop_);
    const pa_timing_info* timing = success != 0 ? pa_stream_get_timing_info(stream) : nullptr;
    const bool indexed = timing != nullptr && timing->read_index_corrupt == 0 && timing->write_index_corrupt == 0;
    if (indexed && timing->read_index < timing->write_index) {
      // Asked again a little before what the server holds is due to have
      // been taken (at least every quarter of a second), then every few
      // milliseconds: the last read index short of the end is then that of
      // the start of the graph cycle that takes the last frame.
      draining->end_read = timing->read_index;
      const pa_usec_t due = pa_bytes_to_usec(static_cast<std::uint64_t>(timing->write_index - timing->read_index),
                                             &output->sample_format_);
      const pa_usec_t wait = due > kEndCheckLead + kEndCheckEvery
                                 ? std::min<pa_usec_t>(due - kEndCheckLead, 250 * PA_USEC_PER_MSEC)
                                 : kEndCheckEvery;
      draining->end_check =
          Timer(api, pa_context_rttime_new(output->context_, pa_rtclock_now() + wait, &PulseOutput::OnEndCheck, self));
      if (draining->end_check) return;
    }
    // The last frame is with the sink. One that says how far behind its
    // speakers are plays it out in that time. PipeWire's null sink says
    // nothing, and takes a graph cycle at a time: the last frame sounds as
    // far into the cycle that took it as it lies past the cycle's start.
    pa_usec_t rest = 0;
    if (timing != nullptr && timing->sink_usec > 0) {
      rest = timing->sink_usec;
    } else if (indexed && draining->end_read >= 0 && draining->end_read < timing->write_index) {
      rest = std::min(pa_bytes_to_usec(static_cast<std::uint64_t>(timing->write_index - draining->end_read),
                                       &output->sample_format_),
                      kEndCheckLead);
    }
    if (rest > 0) {
      draining->end_alarm =
          Timer(api, pa_context_rttime_new(output->context_, pa_rtclock_now() + rest, &PulseOutput::OnEndAlarm, self));
      if (draining->end_alarm) return;
    }
    output->LastDue();
  }

  static void OnEndCheck(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Draining* draining = output->stream_.As<Draining>();
    if (draining == nullptr) return;
    draining->end_check.Reset();
    output->AskEndTiming();
  }

  static void OnEndAlarm(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Draining* draining = output->stream_.As<Draining>();
    if (draining == nullptr) return;
    draining->end_alarm.Reset();
    output->LastDue();
  }

  static void OnDrainWaited(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Draining* draining = output->stream_.As<Draining>();
    if (draining == nullptr) return;
    draining->drain_wait.Reset();
    output->Tell(output->stream_.Apply(event::Drained{}));
  }

  static void OnClockTiming(pa_stream* stream, int success, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Held* asked = nullptr;
    if (Playing* playing = output->stream_.As<Playing>()) asked = &playing->clock_timing;
    if (Draining* draining = output->stream_.As<Draining>()) asked = &draining->clock_timing;
    if (asked == nullptr) return;
    Finish(*asked);
    pa_usec_t time = 0;
    if (success == 0 || pa_stream_get_time(stream, &time) < 0) return;
    output->stream_.Apply(event::Timed{output->ServerFrames(time), pa_rtclock_now()});
  }

  static void OnWritable(pa_stream*, std::size_t, void* self) { static_cast<PulseOutput*>(self)->Requested(); }

  static void OnNextBlock(pa_mainloop_api*, pa_defer_event*, void* self) {
    static_cast<PulseOutput*>(self)->WriteBlock();
  }

  // The program has more sound ready.
  static void OnReady(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    std::uint64_t told = 0;
    [[maybe_unused]] const auto read_back = read(fd, &told, sizeof told);
    static_cast<PulseOutput*>(self)->WriteBlock();
  }

  // The server is down to what it must hold, or the sound has kept it
  // waiting long enough to start: a read has stalled (a slow decoder brings
  // a block every few milliseconds), and the server is to start with what
  // it holds, or have silence, rather than wait for the read, so that the
  // stall is heard where it fell.
  static void OnRefill(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    Playing* playing = output->stream_.As<Playing>();
    if (playing == nullptr) return;
    playing->refill.Reset();
    const std::size_t wanted = pa_stream_writable_size(output->pa_stream_);
    pulse::CheckShort(*playing, pa_rtclock_now(), kHoldCheckEvery,
                      wanted != static_cast<std::size_t>(-1) && wanted >= output->frame_bytes_);
    output->WriteBlock();
  }

  // With the loop locked, or stopped: the connection is done with the block.
  static void OnBlockSent(void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    output->block_sending_ = false;
    if (output->next_block_ != nullptr && output->stream_.Is(Playing{})) {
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

  // With the loop locked: the server or our stream is gone; the next Open
  // connects anew. A stream that played says so once.
  void Fail() {
    renew_ = true;
    Tell(stream_.Apply(event::Gone{pa_rtclock_now()}));
  }

  // The server's frame index at its stream time `time`.
  std::int64_t ServerFrames(pa_usec_t time) const {
    return static_cast<std::int64_t>(pa_usec_to_bytes(time, &sample_format_) / frame_bytes_);
  }

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_defer_event* next_block_ = nullptr;  // enabled once a block has gone and more is wanted
  pa_io_event* ready_ = nullptr;          // the program's word that more sound is ready, while open
  pa_operation* probe_ = nullptr;         // asked once a request went unanswered; done once the server answers again
  // Everything below is read and changed with the loop locked (or while the
  // loop does not run).
  bool renew_ = false;  // the connection, or a stream of it, failed: the next Open connects anew
  pa_stream* pa_stream_ = nullptr;
  pulse::Stream stream_;
  // Samples on their way to the server, from the pull: the connection reads
  // them from here, and they may be overwritten once it has sent them.
  std::vector<std::byte> block_ = std::vector<std::byte>(kBlockBytes);
  bool block_sending_ = false;
  pa_sample_spec sample_format_{};  // the stream's: sample type, rate and channel count
  pa_channel_map map_{};
  OutputCallbacks callbacks_;
  std::size_t frame_bytes_ = 0;
  std::vector<float> floats_;  // for 16-bit samples, on the way from the pull
  std::size_t buffered_ = 0;   // the caller's alone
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
