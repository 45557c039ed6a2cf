#include "audio/host/audio_output.h"

#include <cstdlib>
#include <string_view>

#include "audio/host/module_output.h"
#include "audio/host/server_retry_output.h"
#include "audio/host/silent_output.h"

namespace velmora::audio {
namespace {

// Where no output can be had: playback fails rather than pretending.
class NoOutput final : public AudioOutput {
 public:
  explicit NoOutput(std::string reason) : reason_(std::move(reason)) {}
  // Any file opens; playing it fails.
  bool Takes(const AudioFormat&) const override { return true; }
  bool Open(const AudioFormat&, Callbacks, std::string& reason) override {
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

// The module's output, or one that says why it cannot play.
std::unique_ptr<AudioOutput> ModuleOrNothing(const char* file_name) {
  std::string reason;
  if (auto output = CreateModuleOutput(file_name, reason)) return output;
  return std::make_unique<NoOutput>(reason);
}

// The output the user chose: VELMORA_OUTPUT, else SDL_AUDIODRIVER=dummy,
// which scripts written for earlier players set for silence; empty when
// there is no choice.
std::string_view Chosen() {
  const char* chosen = std::getenv("VELMORA_OUTPUT");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  const char* sdl = std::getenv("SDL_AUDIODRIVER");
  if (sdl != nullptr && std::string_view(sdl) == "dummy") return "silent";
  return {};
}

}  // namespace

std::unique_ptr<AudioOutput> MakeAudioOutput() {
  const std::string_view chosen = Chosen();
  if (chosen == "silent") return MakeSilentOutput();
  if (chosen == "alsa") return ModuleOrNothing("velmora-alsa.so");
  if (!chosen.empty() && chosen != "pulse") {
    return std::make_unique<NoOutput>("VELMORA_OUTPUT names no output (pulse, alsa or silent): " + std::string(chosen));
  }
  std::string pulse_reason;
  auto pulse = ConnectPulseOutput(pulse_reason);
  if (pulse != nullptr) return pulse;
  // No sound server now; there may be one when the file plays.
  if (chosen == "pulse") {
    return std::make_unique<ServerRetryOutput>(
        std::make_unique<NoOutput>("VELMORA_OUTPUT=pulse chooses no other output"),
        [](std::string& why) { return ConnectPulseOutput(why); });
  }
  // Until one answers, ALSA's default device stands in.
  std::string reason;
  std::unique_ptr<AudioOutput> stand_in = CreateModuleOutput("velmora-alsa.so", reason);
  if (stand_in == nullptr) stand_in = std::make_unique<NoOutput>(reason);
  return std::make_unique<ServerRetryOutput>(std::move(stand_in),
                                             [](std::string& why) { return ConnectPulseOutput(why); });
}

}  // namespace velmora::audio
