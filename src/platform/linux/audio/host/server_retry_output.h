#pragma once

#include <functional>
#include <memory>

#include "audio/host/audio_output.h"

namespace velmora::audio {

// The output of a file opened while the sound server was away: it plays
// through the one that stood in (ALSA's default device, or none at all), but
// each time playback starts it first looks for the server again, and once one
// answers it plays through that from then on. A server that comes back later
// is heard without opening the file again.
class ServerRetryOutput final : public AudioOutput {
 public:
  // Reaches the server, or says why it could not.
  using Connect = std::function<std::unique_ptr<AudioOutput>(std::string& reason)>;
  ServerRetryOutput(std::unique_ptr<AudioOutput> stand_in, Connect connect);

  bool Takes(const AudioFormat& format) const override;
  bool Open(const AudioFormat& format, Callbacks callbacks, std::string& reason) override;
  void Halt() override;
  void Resume() override;
  void Close() override;
  bool Alive() override;
  std::int64_t HeardFrames() override;
  bool CountSettled() override;
  std::size_t BufferedFrames() const override;

 private:
  std::unique_ptr<AudioOutput> output_;
  Connect connect_;  // empty once the server has answered
};

}  // namespace velmora::audio
