#include "audio/output.h"

#include <cstdlib>

#include "audio/outputs/pulse_output.h"
#include "audio/outputs/sdl_module.h"
#include "audio/server_retry_output.h"

namespace velmora::audio {
namespace {

// Where no output can be had: playback fails rather than pretending.
class NoOutput final : public AudioOutput {
 public:
  // Any file opens; playing it fails.
  bool Takes(const AudioFormat&) const override { return true; }
  bool Open(const AudioFormat&, Pull, Ended, Lost) override { return false; }
  void Halt() override {}
  void Resume() override {}
  void Close() override {}
  bool IsOpen() const override { return false; }
  bool Alive() override { return false; }
  std::int64_t HeardFrames() override { return 0; }
  std::size_t BufferedFrames() const override { return 0; }
};

}  // namespace

std::unique_ptr<AudioOutput> MakeAudioOutput() {
  // SDL2 and the driver it names, as asked.
  if (std::getenv("SDL_AUDIODRIVER") != nullptr) {
    if (auto sdl = MakeSdlOutput()) return sdl;
    return std::make_unique<NoOutput>();
  }
  if (auto pulse = ConnectPulseOutput()) return pulse;
  // No sound server now; there may be one when the file plays.
  std::unique_ptr<AudioOutput> stand_in = MakeSdlOutput();
  if (stand_in == nullptr) stand_in = std::make_unique<NoOutput>();
  return std::make_unique<ServerRetryOutput>(std::move(stand_in), &ConnectPulseOutput);
}

}  // namespace velmora::audio
