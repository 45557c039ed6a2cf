#include "audio/host/server_retry_output.h"

#include <utility>

namespace velmora::audio {

ServerRetryOutput::ServerRetryOutput(std::unique_ptr<AudioOutput> stand_in, Connect connect)
    : output_(std::move(stand_in)), connect_(std::move(connect)) {}

// A stand-in that cannot take the format refuses it: the server may never
// come back.
bool ServerRetryOutput::Takes(const AudioFormat& format) const { return output_->Takes(format); }

bool ServerRetryOutput::Open(const AudioFormat& format, Callbacks callbacks, std::string& reason) {
  std::string no_server;
  if (connect_) {
    if (auto server = connect_(no_server)) {
      output_->Close();
      output_ = std::move(server);
      connect_ = nullptr;
      no_server.clear();
    }
  }
  if (output_->Takes(format) && output_->Open(format, std::move(callbacks), reason)) {
    return true;
  }
  // Both reasons: the server's first, which is the one most often to blame.
  if (reason.empty()) reason = "the output that stands in for it cannot play the file";
  if (!no_server.empty()) reason = no_server + ", and " + reason;
  return false;
}

void ServerRetryOutput::Halt() { output_->Halt(); }
void ServerRetryOutput::Resume() { output_->Resume(); }
void ServerRetryOutput::Close() { output_->Close(); }
bool ServerRetryOutput::Alive() { return output_->Alive(); }
std::int64_t ServerRetryOutput::HeardFrames() { return output_->HeardFrames(); }
bool ServerRetryOutput::CountSettled() { return output_->CountSettled(); }
std::size_t ServerRetryOutput::BufferedFrames() const { return output_->BufferedFrames(); }

}  // namespace velmora::audio
