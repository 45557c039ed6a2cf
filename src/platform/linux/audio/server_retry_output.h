#pragma once

#include <functional>
#include <memory>
#include <string>

#include "audio/output.h"

namespace velmora::audio {

// The output of a file opened while the sound server was away: it plays
// through the one that stood in (ALSA's default device, or none at all), but each time
// playback starts it first looks for the server again, and once one answers
// it plays through that from then on. A server that comes back later is
// heard without opening the file again.
class ServerRetryOutput final : public AudioOutput {
 public:
  using Connect = std::function<std::unique_ptr<AudioOutput>()>;
  // `away` leads the reason the stand-in gives when it cannot play while
  // the server is still away ("no sound server answered, and ").
  ServerRetryOutput(std::unique_ptr<AudioOutput> stand_in, Connect connect, std::string away = {});

  bool Takes(const AudioFormat& format) const override;
  bool Open(const AudioFormat& format, Pull pull, Ended ended, Lost lost, std::string& reason) override;
  void Halt() override;
  void Resume() override;
  void Close() override;
  bool Alive() override;
  std::int64_t HeardFrames() override;
  std::size_t BufferedFrames() const override;

 private:
  std::unique_ptr<AudioOutput> output_;
  Connect connect_;  // empty once the server has answered
  std::string away_;
};

}  // namespace velmora::audio
