#include "audio/open_media.h"

#include "audio/audio_output.h"
#include "audio/decoder.h"
#include "process/signal_free_threads.h"

namespace velmora::audio {

OpenedMedia OpenMedia(const std::string& path) {
  // Decoding libraries may start threads of their own.
  process::SignalFreeThreads signal_free;
  auto opened = OpenDecoder(path);
  if (!opened.decoder) return {nullptr, opened.error, opened.reason};
  auto output = MakeAudioOutput();
  // A file whose channels the output cannot place is refused now, not when it plays.
  if (!output->Takes(opened.decoder->format())) {
    return {nullptr, Outcome::kNotPlayable, "the sound output has no speakers for the file's channels"};
  }
  return {std::make_unique<MediaDevice>(std::move(opened.decoder), std::move(output)), Outcome::kOk, {}};
}

}  // namespace velmora::audio
