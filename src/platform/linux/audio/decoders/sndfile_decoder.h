#pragma once

#include <memory>
#include <string>

#include "audio/decoder.h"

namespace velmora::audio {

// WAV, AIFF, FLAC, Ogg Vorbis, Opus and the other formats libsndfile reads,
// with exact frame counts, each channel in ascending speaker-bit order.
// Nothing when libsndfile cannot read the file, and nothing either for MPEG
// audio, which it reads only as far as its estimate of the length: then
// `mpeg` says that the file is MPEG audio.
std::unique_ptr<Decoder> OpenSndfileDecoder(const std::string& path, bool& mpeg);

}  // namespace velmora::audio
