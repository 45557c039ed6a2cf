#include "audio/audio_output.h"

#include <cstdlib>

#include "audio/outputs/module_output.h"
#include "audio/server_retry_output.h"

namespace velmora::audio {
namespace {

// Where no output can be had: playback fails rather than pretending.
class NoOutput final : public AudioOutput {
 public:
  explicit NoOutput(std::string reason) : reason_(std::move(reason)) {}
  // Any file opens; playing it fails.
  bool Takes(const AudioFormat&) const override { return true; }
  bool Open(const AudioFormat&, Pull, Ended, Lost, std::string& reason) override {
    reason = reason_;
    return false;
  }
  void Halt() override {}
  void Resume() override {}
  void Close() override {}
  bool Alive() override { return false; }
  std::int64_t HeardFrames() override { return 0; }
  std::size_t BufferedFrames() const override { return 0; }

 private:
  std::string reason_;
};

std::unique_ptr<AudioOutput> ConnectPulseOutput(std::string& reason) {
  return CreateModuleOutput("velmora-pulse.so", reason);
}

}  // namespace

std::unique_ptr<AudioOutput> MakeAudioOutput() {
  // SDL2 and the driver it names, as asked.
  if (std::getenv("SDL_AUDIODRIVER") != nullptr) {
    std::string reason;
    if (auto sdl = CreateModuleOutput("velmora-sdl.so", reason)) return sdl;
    return std::make_unique<NoOutput>(reason);
  }
  std::string pulse_reason;
  if (auto pulse = ConnectPulseOutput(pulse_reason)) return pulse;
  // No sound server now; there may be one when the file plays.
  std::string reason;
  std::unique_ptr<AudioOutput> stand_in = CreateModuleOutput("velmora-sdl.so", reason);
  if (stand_in == nullptr) stand_in = std::make_unique<NoOutput>(reason);
  return std::make_unique<ServerRetryOutput>(std::move(stand_in),
                                             [](std::string& why) { return ConnectPulseOutput(why); });
}

}  // namespace velmora::audio
