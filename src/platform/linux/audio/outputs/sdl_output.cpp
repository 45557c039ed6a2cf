// Sound through SDL2, which reaches ALSA, PipeWire or PulseAudio, whichever
// the machine has; SDL_AUDIODRIVER chooses another, such as dummy or disk.
// A module of its own: SDL maps some forty libraries that plain playback
// through PulseAudio does without.
#include <SDL2/SDL.h>

#include <mutex>

#include "audio/output.h"
#include "audio/outputs/output_abi.h"

namespace velmora::audio {
namespace {

// SDL's audio system starts once and stays up. It starts without SDL's own
// SIGINT and SIGTERM handlers, which would turn those signals into events
// nobody reads: they keep ending the player as they end any program.
bool StartAudioSystem() {
  static const bool started = [] {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }();
  return started;
}

class SdlOutput final : public AudioOutput {
 public:
  // The audio system starts with the first device, so that the first play
  // does not wait for it.
  SdlOutput() : started_(StartAudioSystem()) {}
  ~SdlOutput() override { Close(); }

  bool Open(const AudioFormat& format, Pull pull) override {
    Close();
    if (!started_) return false;
    pull_ = std::move(pull);
    channels_ = format.channels;
    SDL_AudioSpec want{};
    want.freq = format.rate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(format.channels);
    // About 25 ms a buffer, at any rate: SDL waits two buffers' time whenever
    // it closes, and the end of playback is heard two buffers after the last
    // sample. (At 1 Hz that is one frame a buffer.)
    want.samples = 1;
    while (want.samples < 4096 && want.samples * 2 * 40 <= format.rate) want.samples = static_cast<Uint16>(want.samples * 2);
    want.callback = &SdlOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return false;
    // What SDL holds, and about as much again in the server or driver behind it.
    buffered_ = 2 * static_cast<std::size_t>(have.samples);
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Halt() override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
  }

  void Resume() override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }

  bool IsOpen() const override { return device_ != 0; }

  void Close() override {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
  }

  bool Alive() override { return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING; }

  std::size_t BufferedFrames() const override { return buffered_; }

 private:
  static void Callback(void* self, Uint8* stream, int bytes) {
    auto* output = static_cast<SdlOutput*>(self);
    const auto frame_bytes = sizeof(float) * static_cast<std::size_t>(output->channels_);
    output->pull_(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / frame_bytes);
  }

  const bool started_;
  SDL_AudioDeviceID device_ = 0;
  Pull pull_;
  int channels_ = 0;
  std::size_t buffered_ = 0;
};

}  // namespace
}  // namespace velmora::audio

// The module's C boundary: an output is an opaque handle to the program, the
// pull a C function with its context, and nothing thrown here leaves the
// module.
namespace {

using velmora::audio::SdlOutput;

SdlOutput* Unwrap(velmora_output* output) { return reinterpret_cast<SdlOutput*>(output); }
const SdlOutput* Unwrap(const velmora_output* output) { return reinterpret_cast<const SdlOutput*>(output); }

velmora_output* CreateOutput() {
  try {
    return reinterpret_cast<velmora_output*>(new SdlOutput());
  } catch (...) {
    return nullptr;
  }
}

void DestroyOutput(velmora_output* output) { delete Unwrap(output); }

int OpenOutput(velmora_output* output, const velmora_audio_format* format, velmora_pull_function pull,
               void* context) {
  try {
    const velmora::audio::AudioFormat shape{format->rate, format->channels, format->channel_mask};
    return Unwrap(output)->Open(shape, [pull, context](float* interleaved, std::size_t frames) {
      pull(context, interleaved, frames);
    }) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void HaltOutput(velmora_output* output) { Unwrap(output)->Halt(); }
void ResumeOutput(velmora_output* output) { Unwrap(output)->Resume(); }
void CloseOutput(velmora_output* output) { Unwrap(output)->Close(); }
int OutputIsOpen(const velmora_output* output) { return Unwrap(output)->IsOpen() ? 1 : 0; }
int OutputAlive(velmora_output* output) { return Unwrap(output)->Alive() ? 1 : 0; }
std::size_t OutputBufferedFrames(const velmora_output* output) { return Unwrap(output)->BufferedFrames(); }

constexpr velmora_output_module kModule = {
    CreateOutput, DestroyOutput, OpenOutput,   HaltOutput,          ResumeOutput,
    CloseOutput,  OutputIsOpen,  OutputAlive, OutputBufferedFrames,
};

}  // namespace

extern "C" std::uint32_t velmora_output_abi_version(void) { return VELMORA_OUTPUT_ABI_VERSION; }
extern "C" const velmora_output_module* velmora_get_output_module(void) { return &kModule; }
