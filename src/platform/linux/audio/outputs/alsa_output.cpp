// Sound through libasound, on ALSA's "default" device: a sound card, or
// whatever the user's ~/.asoundrc or /etc/asound.conf makes of it. The
// device says how much it still holds (its delay), drops what it holds at
// once, and plays out what it was given: pause, stop, the position and the
// end of playback go by the device, never by what was written. An output
// module of its own: a run that plays through a sound server never maps
// libasound.

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/common/channel_layout.h"
#include "audio/common/sixteen_bits.h"
#include "audio/outputs/output_export.h"

namespace velmora::audio {
namespace {

// ALSA's position for each of WAV's speaker bits, in bit order.
constexpr unsigned kPositions[] = {
    SND_CHMAP_FL,  SND_CHMAP_FR,  SND_CHMAP_FC,  SND_CHMAP_LFE, SND_CHMAP_RL,  SND_CHMAP_RR,
    SND_CHMAP_FLC, SND_CHMAP_FRC, SND_CHMAP_RC,  SND_CHMAP_SL,  SND_CHMAP_SR,  SND_CHMAP_TC,
    SND_CHMAP_TFL, SND_CHMAP_TFC, SND_CHMAP_TFR, SND_CHMAP_TRL, SND_CHMAP_TRC, SND_CHMAP_TRR,
};
static_assert(std::size(kPositions) == std::bit_width(speaker::kAll));

// How much the device holds ahead of the speakers: enough to ride out a busy
// machine. Pause and stop drop it, so its size costs no time there.
constexpr unsigned kBufferMicroseconds = 500000;
// The device asks for more a quarter of that at a time.
constexpr unsigned kPeriodMicroseconds = 125000;
// The longest the output's thread sleeps while playing before it looks at
// the device again, whatever the device says.
constexpr int kLongestSleepMs = 250;
// The first of poll_'s entries that are the device's: before them, the
// thread's own wake-up and the program's word that more sound is ready.
constexpr std::size_t kDeviceFds = 2;

// Where each of a file's channels goes among the device's channels.
struct Placement {
  int channels = 0;        // the device's; 0 when it has no place for the file
  std::vector<int> slots;  // for each channel of the file, the device's channel
  bool identity = false;   // the file's channels are the device's, in order
};

// The file's channels on a device that takes a channel map: each on its
// own, in the file's order.
std::vector<unsigned> FilePositions(const AudioFormat& format) {
  if (format.channels == 1) return {SND_CHMAP_MONO};
  std::vector<unsigned> positions;
  const std::uint64_t mask = ChannelMask(format);
  for (std::size_t bit = 0; bit < std::size(kPositions); ++bit) {
    if ((mask & (std::uint64_t{1} << bit)) != 0) positions.push_back(kPositions[bit]);
  }
  return positions;
}

// The file's channels in ALSA's standard order, for a device without a
// channel map: stereo; FL FR RL RR; then FC LFE; then SL SR. Sides take the
// rear places of 5.1 where the file has no rears. The smallest of these that
// holds every speaker of the file; the places it leaves free stay silent.
Placement StandardPlacement(const AudioFormat& format) {
  using namespace speaker;
  Placement placement;
  if (format.channels == 1) return {1, {0}, true};
  const std::uint64_t mask = ChannelMask(format);
  static const std::vector<std::vector<std::uint64_t>> kLayouts = {
      {kFrontLeft, kFrontRight},
      {kFrontLeft, kFrontRight, kBackLeft, kBackRight},
      {kFrontLeft, kFrontRight, kBackLeft, kBackRight, kFrontCenter, kLowFrequency},
      {kFrontLeft, kFrontRight, kSideLeft, kSideRight, kFrontCenter, kLowFrequency},
      {kFrontLeft, kFrontRight, kBackLeft, kBackRight, kFrontCenter, kLowFrequency, kSideLeft, kSideRight},
  };
  for (const auto& layout : kLayouts) {
    std::uint64_t all = 0;
    for (const auto bit : layout) all |= bit;
    if (mask == 0 || (mask & ~all) != 0) continue;
    placement.channels = static_cast<int>(layout.size());
    // The file's channels come in ascending speaker-bit order.
    for (std::uint64_t bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
      if ((mask & bit) == 0) continue;
      const auto slot = std::find(layout.begin(), layout.end(), bit) - layout.begin();
      placement.slots.push_back(static_cast<int>(slot));
    }
    placement.identity = placement.channels == format.channels;
    for (std::size_t i = 0; i < placement.slots.size(); ++i) {
      if (placement.slots[i] != static_cast<int>(i)) placement.identity = false;
    }
    return placement;
  }
  return placement;
}

std::string Why(const char* what, int error) { return std::string(what) + ": " + snd_strerror(error); }

// libasound reports its errors on standard error by itself; the player
// says what went wrong in its own words instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA's default device, opened and set up for a file.
struct Device {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_format_t sample_format = SND_PCM_FORMAT_UNKNOWN;
  Placement placement;
  std::size_t buffer_frames = 0;
  std::size_t period_frames = 0;
};

// The device's hardware side: interleaved samples at the file's rate
// (resampled where the device needs it), the channel count, the buffer.
bool SetHardware(Device& device, const AudioFormat& format, int channels, std::string& reason) {
  snd_pcm_t* pcm = device.pcm;
  snd_pcm_hw_params_t* hardware = nullptr;
  snd_pcm_hw_params_alloca(&hardware);
  int error = snd_pcm_hw_params_any(pcm, hardware);
  if (error < 0) {
    reason = Why("ALSA's default device cannot be set up", error);
    return false;
  }
  snd_pcm_hw_params_set_rate_resample(pcm, hardware, 1);
  error = snd_pcm_hw_params_set_access(pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error < 0) {
    reason = Why("ALSA's default device takes no interleaved samples", error);
    return false;
  }
  // 16-bit samples where they carry the file as well (half the bytes),
  // else floats; a device that takes neither gets 32-bit integers.
  const snd_pcm_format_t preferred[] = {format.fits_16_bits ? SND_PCM_FORMAT_S16 : SND_PCM_FORMAT_FLOAT,
                                        format.fits_16_bits ? SND_PCM_FORMAT_FLOAT : SND_PCM_FORMAT_S32,
                                        format.fits_16_bits ? SND_PCM_FORMAT_S32 : SND_PCM_FORMAT_S16};
  device.sample_format = SND_PCM_FORMAT_UNKNOWN;
  for (const auto candidate : preferred) {
    if (snd_pcm_hw_params_test_format(pcm, hardware, candidate) == 0) {
      device.sample_format = candidate;
      break;
    }
  }
  if (device.sample_format == SND_PCM_FORMAT_UNKNOWN) {
    reason = "ALSA's default device takes none of our sample formats";
    return false;
  }
  snd_pcm_hw_params_set_format(pcm, hardware, device.sample_format);
  error = snd_pcm_hw_params_set_channels(pcm, hardware, static_cast<unsigned>(channels));
  if (error < 0) {
    reason = "ALSA's default device cannot play " + std::to_string(channels) + " channels";
    return false;
  }
  error = snd_pcm_hw_params_set_rate(pcm, hardware, static_cast<unsigned>(format.rate), 0);
  if (error < 0) {
    reason = "ALSA's default device cannot play " + std::to_string(format.rate) + " Hz";
    return false;
  }
  unsigned buffer_time = kBufferMicroseconds;
  unsigned period_time = kPeriodMicroseconds;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hardware, &buffer_time, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, hardware, &period_time, nullptr);
  error = snd_pcm_hw_params(pcm, hardware);
  if (error < 0) {
    reason = Why("ALSA's default device cannot be set up", error);
    return false;
  }
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  snd_pcm_get_params(pcm, &buffer, &period);
  device.buffer_frames = std::max<std::size_t>(buffer, 1);
  device.period_frames = std::clamp<std::size_t>(period, 1, device.buffer_frames);
  return true;
}

// Asks the device to take the file's channels as they are; false where
// it has no channel map, or none that fits.
bool SetChannelMap(snd_pcm_t* pcm, const std::vector<unsigned>& positions) {
  std::vector<unsigned char> storage(sizeof(snd_pcm_chmap_t) + positions.size() * sizeof(unsigned));
  auto* map = reinterpret_cast<snd_pcm_chmap_t*>(storage.data());
  map->channels = static_cast<unsigned>(positions.size());
  std::copy(positions.begin(), positions.end(), map->pos);
  if (snd_pcm_set_chmap(pcm, map) == 0) return true;
  // A device whose map is fixed may already be the file's.
  snd_pcm_chmap_t* current = snd_pcm_get_chmap(pcm);
  if (current == nullptr) return false;
  const bool same = current->channels == map->channels && std::equal(positions.begin(), positions.end(), current->pos);
  std::free(current);
  return same;
}

// Sets the device up for the file: the sample format it takes, the rate,
// the channels in their places, the buffer.
bool Configure(Device& device, const AudioFormat& format, std::string& reason) {
  // A device that takes a channel map places every channel of the file
  // where it belongs; others take ALSA's standard order.
  Placement placement = {format.channels, {}, true};
  bool mapped = false;
  if (!SetHardware(device, format, placement.channels, reason)) {
    placement = StandardPlacement(format);
    if (placement.channels == 0 || placement.channels == format.channels ||
        !SetHardware(device, format, placement.channels, reason)) {
      return false;
    }
  } else {
    const std::vector<unsigned> positions = FilePositions(format);
    mapped = SetChannelMap(device.pcm, positions);
    if (!mapped && format.channels > 2) {
      placement = StandardPlacement(format);
      if (placement.channels == 0) {
        reason = "ALSA's default device has no places for the file's speakers";
        return false;
      }
      if (placement.channels != format.channels) {
        snd_pcm_hw_free(device.pcm);
        if (!SetHardware(device, format, placement.channels, reason)) return false;
      }
    }
  }
  if (mapped) placement = {format.channels, {}, true};
  device.placement = placement;

  snd_pcm_sw_params_t* software = nullptr;
  snd_pcm_sw_params_alloca(&software);
  int error = snd_pcm_sw_params_current(device.pcm, software);
  if (error >= 0) error = snd_pcm_sw_params_set_start_threshold(device.pcm, software, device.period_frames);
  if (error >= 0) error = snd_pcm_sw_params_set_avail_min(device.pcm, software, device.period_frames);
  if (error >= 0) error = snd_pcm_sw_params(device.pcm, software);
  if (error < 0) {
    reason = Why("ALSA's default device cannot be set up", error);
    return false;
  }
  return true;
}

// Opens the device and sets it up for the file; false, and why, where it
// cannot be, with nothing left open.
bool OpenDevice(Device& device, const AudioFormat& format, std::string& reason) {
  const int error = snd_pcm_open(&device.pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    device.pcm = nullptr;
    reason = Why("ALSA's default device cannot be opened", error);
    return false;
  }
  if (Configure(device, format, reason)) return true;
  snd_pcm_close(device.pcm);
  device.pcm = nullptr;
  return false;
}

// Runs `work` on a thread of its own, with the signals sent to the whole
// process blocked in it: they are the main thread's.
template <class Work>
std::thread ThreadWithoutSignals(Work work) {
  sigset_t blocked;
  sigset_t before;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  std::thread thread(std::move(work));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

// How long the device has to open and take the file's format. A device
// reached through a sound server (ALSA's PulseAudio plugin) waits for the
// server without a limit of its own: one that hangs would hold play up for
// ever. A device that has not answered by then is treated as one that is
// not there.
constexpr auto kOpenTime = std::chrono::seconds(5);

// An opening of the device on a thread of its own, which the caller waits
// for until kOpenTime has passed.
struct Opening {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool given_up = false;  // by the caller: the thread closes the device should it open after all
  bool opened = false;
  Device device;
  std::string reason;
};

// The opening given up on last, while its thread is still stuck in it: the
// next waits for it first, within its own time, and starts only once it has
// returned, so that a device that never answers holds one thread however
// often play is asked for.
std::mutex& StuckMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<Opening>& Stuck() {
  static std::shared_ptr<Opening> stuck;
  return stuck;
}

// OpenDevice, given up on once kOpenTime has passed.
bool OpenInTime(Device& device, const AudioFormat& format, std::string& reason) {
  const auto deadline = std::chrono::steady_clock::now() + kOpenTime;
  const std::string late = "ALSA's default device did not answer within " +
                           std::to_string(std::chrono::seconds(kOpenTime).count()) + " seconds";
  {
    std::lock_guard lock(StuckMutex());
    if (const std::shared_ptr<Opening> stuck = Stuck()) {
      std::unique_lock stuck_lock(stuck->mutex);
      if (!stuck->finished.wait_until(stuck_lock, deadline, [&] { return stuck->done; })) {
        reason = late;
        return false;
      }
    }
    Stuck().reset();
  }
  auto opening = std::make_shared<Opening>();
  ThreadWithoutSignals([opening, format] {
    Device opened;
    std::string why;
    const bool ok = OpenDevice(opened, format, why);
    std::lock_guard lock(opening->mutex);
    if (opening->given_up) {
      if (ok) snd_pcm_close(opened.pcm);
    } else {
      opening->opened = ok;
      opening->device = opened;
      opening->reason = why;
    }
    opening->done = true;
    opening->finished.notify_all();
  }).detach();
  std::unique_lock lock(opening->mutex);
  if (!opening->finished.wait_until(lock, deadline, [&] { return opening->done; })) {
    opening->given_up = true;
    lock.unlock();
    std::lock_guard stuck_lock(StuckMutex());
    Stuck() = opening;
    reason = late;
    return false;
  }
  device = opening->device;
  reason = opening->reason;
  return opening->opened;
}

class AlsaOutput final {
 public:
  AlsaOutput() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietAlsa); });
  }
  ~AlsaOutput() {
    Close();
    if (wake_ >= 0) close(wake_);
  }
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  // The device is opened when playback starts: opening the file costs no
  // time, and a device that is busy now may be free by then.
  static std::unique_ptr<AlsaOutput> Create(std::string& reason) {
    auto output = std::make_unique<AlsaOutput>();
    output->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (output->wake_ < 0) {
      reason = "the ALSA output cannot start a thread of its own";
      return nullptr;
    }
    return output;
  }

  // Every speaker of the file has an ALSA position, and a device without a
  // channel map places the common layouts in its standard order; what the
  // device itself takes is known once it is opened.
  bool Takes(const AudioFormat& format) const {
    return format.rate > 0 && format.channels > 0 && ChannelMask(format) != 0;
  }

  bool Open(const AudioFormat& format, const OutputCallbacks& callbacks, std::string& reason) {
    Close();
    if (!Takes(format)) {
      reason = "ALSA has no speakers for the file's channels";
      return false;
    }
    Device device;
    if (!OpenInTime(device, format, reason)) return false;
    pcm_ = device.pcm;
    sample_format_ = device.sample_format;
    placement_ = device.placement;
    buffer_frames_ = device.buffer_frames;
    period_frames_ = device.period_frames;
    file_channels_ = static_cast<std::size_t>(format.channels);
    device_channels_ = static_cast<std::size_t>(placement_.channels);
    const int descriptors = snd_pcm_poll_descriptors_count(pcm_);
    if (descriptors <= 0) {
      reason = "ALSA's default device cannot be waited on";
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    poll_.assign(static_cast<std::size_t>(descriptors) + kDeviceFds, pollfd{});
    snd_pcm_poll_descriptors(pcm_, poll_.data() + kDeviceFds, static_cast<unsigned>(descriptors));
    poll_[0] = {wake_, POLLIN, 0};
    // (A negative descriptor is one that poll passes over.)
    poll_[1] = {callbacks.ready(), POLLIN, 0};
    samples_.assign(period_frames_ * device_channels_, 0.0f);
    file_samples_.assign(placement_.identity ? 0 : period_frames_ * file_channels_, 0.0f);
    callbacks_ = callbacks;
    rate_ = format.rate;
    written_ = heard_ = silence_ = 0;
    pending_ = 0;
    hungry_ = false;
    lost_ = false;
    running_ = false;
    quit_ = false;
    counted_at_ = std::chrono::steady_clock::now();
    Unpace();
    // The device starts as soon as the first period is written: here, on
    // the caller's thread. The output's thread writes the rest.
    {
      std::lock_guard lock(mutex_);
      state_ = State::kPlaying;
      Fill(period_frames_, buffer_frames_);
    }
    StartThread();
    return true;
  }

  // Silences the device at once: what it held is dropped, and what it says
  // it still held is what was not heard.
  void Halt() {
    std::lock_guard lock(mutex_);
    if (pcm_ == nullptr || state_ == State::kHalted) return;
    // Past the end the device holds nothing but silence, and perhaps the
    // last frames of the file where its delay was an estimate: it plays
    // them out rather than cut them.
    if (state_ == State::kEnded && !lost_) {
      heard_ = written_;
      state_ = State::kHalted;
      running_ = true;
      return;
    }
    if (!lost_) {
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(pcm_, &delay) < 0) delay = 0;
      Count(delay);
      snd_pcm_drop(pcm_);
      Unpace();
    }
    // The next pull goes on from the first frame not heard.
    written_ = heard_;
    silence_ = 0;
    pending_ = 0;
    state_ = State::kHalted;
  }

  void Resume() {
    std::lock_guard lock(mutex_);
    if (pcm_ == nullptr || state_ != State::kHalted || lost_) return;
    if (running_) snd_pcm_drop(pcm_);
    running_ = false;
    Unpace();
    const int error = snd_pcm_prepare(pcm_);
    if (error < 0) {
      Lose();
      return;
    }
    state_ = State::kPlaying;
    Fill(period_frames_, buffer_frames_);
    Wake();
  }

  void Close() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        quit_ = true;
      }
      Wake();
      thread_.join();
    }
    if (pcm_ != nullptr) {
      snd_pcm_drop(pcm_);
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
    }
    state_ = State::kHalted;
  }

  bool Alive() {
    std::lock_guard lock(mutex_);
    return pcm_ != nullptr && !lost_;
  }

  // A halt drops what the device held then and there: its count is known.
  bool CountSettled() { return true; }

  std::int64_t HeardFrames() {
    std::lock_guard lock(mutex_);
    if (pcm_ != nullptr && state_ != State::kHalted && !lost_) {
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(pcm_, &delay) >= 0) Count(delay);
    }
    return heard_;
  }

  std::size_t BufferedFrames() const { return buffer_frames_; }

 private:
  enum class State {
    kPlaying,  // writing the file
    kEnding,   // the file is all written; silence follows it until its last frame is heard
    kEnded,    // its last frame was heard; waiting to be halted
    kHalted,
  };

  // Starts the thread that keeps the device fed, with the signals sent to
  // the whole process blocked in it: they are the main thread's.
  void StartThread() {
    thread_ = ThreadWithoutSignals([this] { Run(); });
  }

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
  }

  // The output's thread: writes what the device has room for, then sleeps
  // until it has room again, it is told something, or the last frame of the
  // file is due at the speakers.
  void Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      int timeout = -1;
      bool device = false;
      if (state_ == State::kPlaying || state_ == State::kEnding) {
        timeout = Feed();
        device = state_ == State::kPlaying || state_ == State::kEnding;
      }
      lock.unlock();
      const nfds_t count = device ? static_cast<nfds_t>(poll_.size()) : 1;
      for (auto& descriptor : poll_) descriptor.revents = 0;
      const int ready = poll(poll_.data(), count, timeout);
      for (std::size_t own = 0; ready > 0 && own < kDeviceFds; ++own) {
        if ((poll_[own].revents & POLLIN) != 0) {
          std::uint64_t told = 0;
          [[maybe_unused]] const auto read_back = read(poll_[own].fd, &told, sizeof told);
        }
      }
      lock.lock();
      if (ready > 0 && device && pcm_ != nullptr && (state_ == State::kPlaying || state_ == State::kEnding)) {
        // Asked so that a plugin's own wake-ups are taken; what the device
        // can take, or what went wrong with it, the next Feed() learns.
        unsigned short events = 0;
        snd_pcm_poll_descriptors_revents(pcm_, poll_.data() + kDeviceFds,
                                         static_cast<unsigned>(poll_.size() - kDeviceFds), &events);
      }
    }
  }

  // With the lock held, playing: writes what the device has room for and
  // says how long to sleep, in milliseconds (-1: until told).
  int Feed() {
    hungry_ = false;
    for (int errors = 0; state_ == State::kPlaying || state_ == State::kEnding;) {
      const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
      if (room < 0) {
        // A device that keeps failing after it was set up again is lost.
        if (++errors > 3) Lose();
        if (!Recover(static_cast<int>(room))) return -1;
        continue;
      }
      if (state_ == State::kEnding && EndHeard()) return -1;
      if (state_ == State::kPlaying) {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) >= 0) Count(delay);
      }
      if (static_cast<std::size_t>(room) < std::max<std::size_t>(pending_, 1) ||
          (pending_ == 0 && static_cast<std::size_t>(room) < period_frames_)) {
        break;
      }
      if (!Fill(period_frames_, static_cast<std::size_t>(room))) break;
    }
    if (hungry_ && state_ == State::kPlaying) {
      // Back once the sound is ready, or when the device is down to what
      // it must hold: the next pull then fills a period, silence or not.
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm_, &delay) < 0) return kLongestSleepMs;
      const std::int64_t spare = Holding(delay) - static_cast<std::int64_t>(period_frames_);
      return static_cast<int>(std::clamp<std::int64_t>(spare * 1000 / rate_, 1, kLongestSleepMs));
    }
    if (state_ == State::kEnding) {
      // Wake when the last frame of the file is due, should the device not
      // ask for more before then.
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(pcm_, &delay) < 0) return 5;
      const std::int64_t left = static_cast<std::int64_t>(delay) - silence_ + EndMargin();
      if (left <= 0) return EndHeard() ? -1 : 1;
      return static_cast<int>(std::min<std::int64_t>(kLongestSleepMs, left * 1000 / rate_ + 1));
    }
    return state_ == State::kPlaying ? kLongestSleepMs : -1;
  }

  // With the lock held, playing or ending: pulls a period of the file (or,
  // past its end, silence) and writes it to the device, or writes what is
  // left of the last one; false when the device took nothing. While the
  // device plays and holds less than a period (Holding), the pull must fill
  // the period, with silence where the sound is not ready; else it gives
  // what is ready, and where that is nothing, the thread waits for more
  // (hungry_). `room`: what the device has room for.
  bool Fill(std::size_t frames, std::size_t room) {
    if (pending_ == 0) {
      if (state_ == State::kPlaying) {
        const bool running = snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING;
        const auto held = static_cast<std::int64_t>(buffer_frames_) - static_cast<std::int64_t>(room);
        const bool must = running && Holding(held) < static_cast<std::int64_t>(period_frames_);
        const OutputCallbacks::Pulled pulled = Pull(frames, must ? frames : 0);
        pending_file_ = pulled.frames;
        hungry_ = !pulled.ended && pulled.frames < frames;
        if (pulled.ended) {
          std::fill(samples_.begin() + static_cast<std::ptrdiff_t>(pending_file_ * device_channels_),
                    samples_.begin() + static_cast<std::ptrdiff_t>(frames * device_channels_), 0.0f);
          state_ = State::kEnding;
        } else if (pending_file_ == 0) {
          return false;
        } else {
          frames = pending_file_;
        }
      } else {
        std::fill(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(frames * device_channels_), 0.0f);
        pending_file_ = 0;
      }
      pending_ = frames;
      pending_from_ = 0;
    }
    const snd_pcm_sframes_t taken = Write(pending_from_, pending_);
    if (taken < 0) {
      Recover(static_cast<int>(taken));
      return false;
    }
    // Of what the device took, the file's frames come first.
    const auto took = static_cast<std::size_t>(taken);
    Paced();
    paced_ += static_cast<std::int64_t>(took);
    const std::size_t file_frames = std::min(took, pending_file_);
    written_ += static_cast<std::int64_t>(file_frames);
    silence_ += static_cast<std::int64_t>(took - file_frames);
    pending_file_ -= file_frames;
    pending_ -= took;
    pending_from_ += took;
    return taken > 0;
  }

  // Pulls file frames into samples_, in the device's channel order.
  OutputCallbacks::Pulled Pull(std::size_t frames, std::size_t at_least) {
    if (placement_.identity) return callbacks_.Pull(samples_.data(), frames, at_least);
    const OutputCallbacks::Pulled pulled = callbacks_.Pull(file_samples_.data(), frames, at_least);
    const std::size_t got = pulled.frames;
    std::fill(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(frames * device_channels_), 0.0f);
    for (std::size_t i = 0; i < got; ++i) {
      for (std::size_t c = 0; c < file_channels_; ++c) {
        samples_[i * device_channels_ + static_cast<std::size_t>(placement_.slots[c])] =
            file_samples_[i * file_channels_ + c];
      }
    }
    return pulled;
  }

  // Writes `frames` frames of samples_ from frame `from`, in the device's
  // sample format.
  snd_pcm_sframes_t Write(std::size_t from, std::size_t frames) {
    const float* in = samples_.data() + from * device_channels_;
    const std::size_t count = frames * device_channels_;
    switch (sample_format_) {
      case SND_PCM_FORMAT_S16: {
        converted_.resize(count * sizeof(std::int16_t));
        ToSixteenBits(in, reinterpret_cast<std::int16_t*>(converted_.data()), count);
        return snd_pcm_writei(pcm_, converted_.data(), frames);
      }
      case SND_PCM_FORMAT_S32: {
        converted_.resize(count * sizeof(std::int32_t));
        auto* out = reinterpret_cast<std::int32_t*>(converted_.data());
        for (std::size_t i = 0; i < count; ++i) {
          const double v = std::clamp(static_cast<double>(in[i]), -1.0, 1.0) * 2147483647.0;
          out[i] = static_cast<std::int32_t>(std::lrint(v == v ? v : 0.0));
        }
        return snd_pcm_writei(pcm_, converted_.data(), frames);
      }
      default: return snd_pcm_writei(pcm_, in, frames);
    }
  }

  // With the lock held: what the device holds, given that it says it holds
  // `said`. A sound card takes frames no faster than it plays them; a device
  // that takes them faster (ALSA's file plugin over its null device, say)
  // says it holds next to nothing however much it was given, and would be
  // handed silence as fast as the thread can write whenever the sound is not
  // ready yet. Such a device holds, as far as its writer is concerned, what
  // real time has not yet played of all it took (Paced).
  std::int64_t Holding(std::int64_t said) { return std::max(said, Paced()); }

  // With the lock held: what a device that plays in real time would still
  // hold of what it was given since it last started, its clock allowed to
  // run 5% fast. A sound card holds at least that much.
  std::int64_t Paced() {
    const auto now = std::chrono::steady_clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - paced_at_).count();
    paced_ = std::max<std::int64_t>(0, paced_ - since * rate_ * 21 / 20 / 1000000);
    paced_at_ = now;
    return paced_;
  }
  // With the lock held: the device was emptied.
  void Unpace() {
    paced_ = 0;
    paced_at_ = std::chrono::steady_clock::now();
  }

  // 20 ms, in frames.
  std::int64_t EndMargin() const { return std::max<std::int64_t>(1, rate_ / 50); }

  // With the lock held: the frames of the file the device has played,
  // given what it says it still holds.
  void Count(snd_pcm_sframes_t delay) {
    const std::int64_t played = written_ + silence_ - std::max<std::int64_t>(delay, 0);
    heard_ = std::clamp(played, heard_, written_);
    counted_at_ = std::chrono::steady_clock::now();
  }

  // With the lock held, ending: once the last frame of the file has been
  // heard the end is told, once. A plugin's delay is an estimate: ALSA's
  // PulseAudio plugin reckons it from the server's last word and the time
  // since, and counts a new stream as playing before the server has taken
  // it up (up to its sink's latency later). So the end is told once the
  // device has had a little longer than it says it needs.
  bool EndHeard() {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0) return false;
    Count(delay);
    if (heard_ < written_) return false;
    if (written_ + silence_ - delay < written_ + EndMargin()) return false;
    state_ = State::kEnded;
    callbacks_.Ended();
    return true;
  }

  // With the lock held: the device said `error`. An underrun (the device ran
  // dry, so all it was given was heard) or a suspend is taken up again at
  // once; a device that went away, or that cannot go on, is lost. True when
  // playback goes on.
  bool Recover(int error) {
    if (error == -EAGAIN) return true;
    if (error == -ESTRPIPE) {
      int resumed = 0;
      for (int tries = 0; (resumed = snd_pcm_resume(pcm_)) == -EAGAIN && tries < 10; ++tries) usleep(10000);
      if (resumed == 0) return true;
    }
    if ((error == -EPIPE || error == -ESTRPIPE) && snd_pcm_prepare(pcm_) == 0) {
      Unpace();
      if (error == -EPIPE) {
        heard_ = written_;
        counted_at_ = std::chrono::steady_clock::now();
        if (state_ == State::kEnding) {
          state_ = State::kEnded;
          callbacks_.Ended();
          return false;
        }
      }
      return true;
    }
    Lose();
    return false;
  }

  // With the lock held: the device has gone; said once an open. Playback
  // went on from the last time the device said what it had played up to
  // now, and stopped here.
  void Lose() {
    if (lost_) return;
    if (state_ == State::kPlaying || state_ == State::kEnding) {
      const auto since = std::chrono::steady_clock::now() - counted_at_;
      const auto played = std::chrono::duration_cast<std::chrono::microseconds>(since).count() * rate_ / 1000000;
      heard_ = std::clamp<std::int64_t>(heard_ + played, heard_, written_);
    }
    written_ = heard_;
    lost_ = true;
    state_ = State::kEnded;
    callbacks_.Lost();
  }

  snd_pcm_t* pcm_ = nullptr;
  int wake_ = -1;  // an eventfd: the thread has something to look at
  std::thread thread_;
  std::vector<pollfd> poll_;  // the wake-up first, then the device's
  OutputCallbacks callbacks_;
  Placement placement_;
  snd_pcm_format_t sample_format_ = SND_PCM_FORMAT_FLOAT;
  std::size_t file_channels_ = 0;
  std::size_t device_channels_ = 0;
  int rate_ = 0;
  std::size_t buffer_frames_ = 0;
  std::size_t period_frames_ = 0;
  std::vector<float> samples_;       // a period, in the device's channel order
  std::vector<float> file_samples_;  // a period as the file has it, where that differs
  std::vector<unsigned char> converted_;

  std::mutex mutex_;  // everything below, and every call on pcm_ once the thread runs
  State state_ = State::kHalted;
  // Frames of the file: written_ those written since Open that may still be
  // heard, heard_ those heard. silence_ counts the frames of silence written
  // after the file's end.
  std::int64_t written_ = 0;
  std::int64_t heard_ = 0;
  std::int64_t silence_ = 0;
  std::chrono::steady_clock::time_point counted_at_;  // when heard_ was last learnt from the device
  // What the device would hold had it played in real time, as of paced_at_ (Paced).
  std::int64_t paced_ = 0;
  std::chrono::steady_clock::time_point paced_at_;
  // What is left to write of the last period pulled: pending_ frames from
  // frame pending_from_ of samples_, the first pending_file_ of them the
  // file's.
  std::size_t pending_ = 0;
  std::size_t pending_from_ = 0;
  std::size_t pending_file_ = 0;
  bool hungry_ = false;  // the last pull got nothing ready: the thread waits for more
  bool lost_ = false;
  bool running_ = false;  // halted past the end without a drop: the device plays out its silence
  bool quit_ = false;
};

}  // namespace
}  // namespace velmora::audio

VELMORA_EXPORT_OUTPUT(velmora::audio::AlsaOutput)
