/*
 * Turns a path into a decoder by checking the file first, then trying the sndfile decoder and,
 * only if that yields none, the FFmpeg one.
 */
#include "audio/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/decoders/ffmpeg_module.h"
#include "audio/decoders/sndfile_decoder.h"

namespace velmora::audio {

OpenedDecoder OpenDecoder(const std::string& path) {
  struct stat info {};
  // Any stat failure lands here, even an unsearchable parent directory.
  if (::stat(path.c_str(), &info) != 0) return {nullptr, Outcome::kNoSuchFile};
  // stat follows symbolic links, so a link to a regular file passes, while directories, pipes and
  // devices stop here.
  if (!S_ISREG(info.st_mode)) return {nullptr, Outcome::kNotPlayable};
  if (::access(path.c_str(), R_OK) != 0) return {nullptr, Outcome::kNotPlayable};
  if (auto decoder = OpenSndfileDecoder(path)) return {std::move(decoder), Outcome::kOk};
  if (auto decoder = OpenFfmpegDecoder(path)) return {std::move(decoder), Outcome::kOk};
  return {nullptr, Outcome::kNotPlayable};
}

}  // namespace velmora::audio
