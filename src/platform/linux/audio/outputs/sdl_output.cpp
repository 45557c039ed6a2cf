// Sound through SDL2, which reaches ALSA, PipeWire or PulseAudio, whichever
// the machine has; SDL_AUDIODRIVER chooses another, such as dummy or disk.
// A module of its own: SDL maps some forty libraries that plain playback
// through PulseAudio does without.
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vector>

#include "audio/audio_format_boundary.h"
#include "audio/channel_layout.h"
#include "audio/outputs/output_export.h"

namespace velmora::audio {
namespace {

// Where each of a file's channels goes among SDL's channels, in SDL's own
// speaker order; only the counts that SDL's drivers all open alike are used,
// the rest of SDL's channels stay silent.
struct SdlLayout {
  int channels = 0;          // SDL's channel count; 0 when SDL cannot take the file
  std::vector<int> slots;    // for each channel of the file, its SDL channel
  std::vector<float> gains;  // for each channel of the file, its level there
  bool identity = false;     // the file's channels are SDL's, in SDL's order
};

// `sides_named`: whether SDL's driver tells the sides of its 7.1 apart. SDL's
// own PulseAudio driver calls its last two channels of eight front left and
// right of centre, which the server spreads over the front; there, 7.1 plays
// as 5.1, each side folded into the back on its side at -3 dB with it.
SdlLayout PlaceChannels(const AudioFormat& format, bool sides_named) {
  using namespace speaker;
  SdlLayout layout;
  if (format.channels == 1) {
    layout = {1, {0}, {1.0f}, true};
    return layout;
  }
  const std::uint64_t mask = ChannelMask(format);
  // SDL's stereo, its 5.1 with backs or with sides, and its 7.1: the speakers
  // each of its channels stands for.
  static const std::vector<std::uint64_t> kStereo = {kFrontLeft, kFrontRight};
  static const std::vector<std::uint64_t> kBacks = {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency, kBackLeft, kBackRight};
  static const std::vector<std::uint64_t> kSides = {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency, kSideLeft, kSideRight};
  static const std::vector<std::uint64_t> kSevenOne = {kFrontLeft,    kFrontRight, kFrontCenter, kLowFrequency,
                                                       kBackLeft,     kBackRight,  kSideLeft,    kSideRight};
  static const std::vector<std::uint64_t> kFolded = {kFrontLeft,    kFrontRight,
                                                     kFrontCenter,  kLowFrequency,
                                                     kBackLeft | kSideLeft, kBackRight | kSideRight};
  for (const auto* speakers : {&kStereo, &kBacks, &kSides, sides_named ? &kSevenOne : &kFolded}) {
    std::uint64_t all = 0;
    for (const auto bits : *speakers) all |= bits;
    if (mask == 0 || (mask & ~all) != 0) continue;
    layout.channels = static_cast<int>(speakers->size());
    // The file's channels come in ascending speaker-bit order.
    std::vector<int> sharing(speakers->size(), 0);
    for (std::uint64_t bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
      if ((mask & bit) == 0) continue;
      for (std::size_t slot = 0; slot < speakers->size(); ++slot) {
        if (((*speakers)[slot] & bit) == 0) continue;
        layout.slots.push_back(static_cast<int>(slot));
        ++sharing[slot];
      }
    }
    layout.identity = layout.channels == format.channels;
    for (std::size_t i = 0; i < layout.slots.size(); ++i) {
      const int shared_by = sharing[static_cast<std::size_t>(layout.slots[i])];
      layout.gains.push_back(shared_by > 1 ? static_cast<float>(1.0 / std::sqrt(shared_by)) : 1.0f);
      if (layout.slots[i] != static_cast<int>(i)) layout.identity = false;
    }
    return layout;
  }
  return layout;
}

// SDL's audio system starts once and stays up; one that could not start
// (its driver's sound server was away) is tried again the next time. It
// starts without SDL's own SIGINT and SIGTERM handlers, which would turn those
// signals into events nobody reads: they keep ending the player as they end
// any program. Only the command interpreter's thread starts it.
bool StartAudioSystem() {
  static bool started = false;
  if (!started) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  return started;
}

// Whether the driver SDL started with names the sides of 7.1 as sides.
bool SidesNamed() {
  const char* driver = SDL_GetCurrentAudioDriver();
  return driver == nullptr || std::string_view(driver) != "pulseaudio";
}

class SdlOutput final {
 public:
  // The audio system starts with the first device, so that the first play
  // does not wait for it.
  SdlOutput() { StartAudioSystem(); }
  ~SdlOutput() { Close(); }

  static std::unique_ptr<SdlOutput> Create(std::string&) { return std::make_unique<SdlOutput>(); }

  bool Takes(const AudioFormat& format) const { return PlaceChannels(format, SidesNamed()).channels != 0; }

  bool Open(const AudioFormat& format, const OutputCallbacks& callbacks, std::string& reason) {
    Close();
    if (!StartAudioSystem()) {
      reason = std::string("SDL's audio cannot start: ") + SDL_GetError();
      return false;
    }
    layout_ = PlaceChannels(format, SidesNamed());
    if (layout_.channels == 0) return false;
    callbacks_ = callbacks;
    lost_told_ = false;
    channels_ = format.channels;
    rate_ = format.rate;
    pulled_ = 0;
    recent_ = {0, 0};
    ending_ = false;
    SDL_AudioSpec want{};
    want.freq = format.rate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(layout_.channels);
    // About 1/5 s a buffer, at any rate. SDL's own PulseAudio driver keeps no
    // more than one buffer at the server, which smaller ones (1/10 s) let run
    // dry on a machine whose cores are all busy. SDL can drop nothing it has
    // taken, so a halt lets the last buffer or two play out, SDL waits two
    // buffers' time whenever it closes, and the end of playback is heard two
    // buffers after the last sample. (At 1 Hz that is one frame a buffer.)
    want.samples = 1;
    while (want.samples < 16384 && want.samples * 2 * 5 <= format.rate) want.samples = static_cast<Uint16>(want.samples * 2);
    want.callback = &SdlOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      reason = std::string("SDL cannot open an audio device: ") + SDL_GetError();
      return false;
    }
    if (!layout_.identity) file_frames_.assign(static_cast<std::size_t>(have.samples) * static_cast<std::size_t>(channels_), 0.0f);
    // What SDL holds, and about as much again in the server or driver behind it.
    buffered_ = 2 * static_cast<std::size_t>(have.samples);
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  // SDL plays out what it has taken: all that was pulled will be heard.
  void Halt() {
    if (device_ == 0) return;
    SDL_PauseAudioDevice(device_, 1);
    SDL_LockAudioDevice(device_);
    ending_ = false;
    recent_ = {0, 0};
    SDL_UnlockAudioDevice(device_);
  }

  void Resume() {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }

  void Close() {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
  }

  bool Alive() { return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING; }

  std::size_t BufferedFrames() const { return buffered_; }
  // Its count is its own estimate, never waiting on anyone.
  bool CountSettled() { return true; }

  // SDL says nothing of its driver's delay: the frames of the last two
  // buffers count as on their way, less what the time since has played.
  std::int64_t HeardFrames() {
    if (device_ == 0) return pulled_;
    SDL_LockAudioDevice(device_);
    const auto since = std::chrono::duration<double>(Clock::now() - last_fill_).count();
    const auto played = static_cast<std::int64_t>(since * rate_);
    const std::int64_t on_the_way = std::max<std::int64_t>(0, recent_[0] + recent_[1] - played);
    const std::int64_t heard = pulled_ - std::min(on_the_way, pulled_);
    SDL_UnlockAudioDevice(device_);
    return heard;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static void Callback(void* self, Uint8* stream, int bytes) {
    static_cast<SdlOutput*>(self)->Fill(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes));
  }

  void Fill(float* out, std::size_t bytes) {
    // A device that went away stops; SDL goes on asking for sound for it,
    // which nobody hears: it gets silence, and the file stays where it was.
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED && !lost_told_) {
      lost_told_ = true;
      callbacks_.Lost();
    }
    const auto sdl_channels = static_cast<std::size_t>(layout_.channels);
    const std::size_t frames = bytes / (sizeof(float) * sdl_channels);
    if (lost_told_) {
      std::fill(out, out + frames * sdl_channels, 0.0f);
      return;
    }
    std::size_t got = 0;
    if (ending_) {
      std::fill(out, out + frames * sdl_channels, 0.0f);
    } else if (layout_.identity) {
      got = callbacks_.Pull(out, frames);
      std::fill(out + got * sdl_channels, out + frames * sdl_channels, 0.0f);
    } else {
      // SDL's buffer is never larger than the one it was opened with.
      const auto channels = static_cast<std::size_t>(channels_);
      const std::size_t fit = std::min(frames, file_frames_.size() / channels);
      got = callbacks_.Pull(file_frames_.data(), fit);
      std::fill(out, out + frames * sdl_channels, 0.0f);
      for (std::size_t i = 0; i < got; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
          out[i * sdl_channels + static_cast<std::size_t>(layout_.slots[c])] += layout_.gains[c] * file_frames_[i * channels + c];
        }
      }
    }
    pulled_ += static_cast<std::int64_t>(got);
    recent_ = {recent_[1], static_cast<std::int64_t>(got)};
    last_fill_ = Clock::now();
    // Past the end, the last sample is heard once SDL has taken its buffers'
    // worth of silence after it.
    if (got == frames) return;
    if (!ending_) {
      ending_ = true;
      silence_ = 0;
    }
    silence_ += frames - got;
    if (silence_ >= buffered_ && silence_ - (frames - got) < buffered_) callbacks_.Ended();
  }

  SDL_AudioDeviceID device_ = 0;
  OutputCallbacks callbacks_;
  int channels_ = 0;  // the file's
  int rate_ = 0;
  SdlLayout layout_;
  std::vector<float> file_frames_;  // the file's channels, before they take SDL's places
  std::size_t buffered_ = 0;
  // With SDL's device lock held:
  std::int64_t pulled_ = 0;                  // frames pulled since Open
  std::array<std::int64_t, 2> recent_{};     // frames pulled by the last two fills
  Clock::time_point last_fill_;
  bool ending_ = false;                      // a pull came up short
  std::size_t silence_ = 0;                  // frames of silence since then
  bool lost_told_ = false;                   // the device went away, and we said so
};

}  // namespace
}  // namespace velmora::audio

VELMORA_EXPORT_OUTPUT(velmora::audio::SdlOutput)
