#include "audio/host/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "audio/host/module_decoder.h"
#include "audio/host/mpeg_frames.h"

namespace velmora::audio {
namespace {

// A standard MIDI file begins "MThd"; a RIFF MIDI file "RIFF", a size, "RMID".
// Only such files load the MIDI module, whatever their names.
bool IsMidiFile(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char start[12] = {};
  std::size_t got = 0;
  while (got < sizeof start) {
    const ssize_t n = ::read(file, start + got, sizeof start - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(file);
  const std::string_view bytes(start, got);
  return bytes.substr(0, 4) == "MThd" ||
         (got == sizeof start && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "RMID");
}

}  // namespace

// Each decoder lives in a module of its own, loaded when a file first needs it.
constexpr const char* kSndfile = "velmora-sndfile.so";
constexpr const char* kMpg123 = "velmora-mpg123.so";
constexpr const char* kFfmpeg = "velmora-ffmpeg.so";
constexpr const char* kMidi = "velmora-midi.so";

OpenedDecoder OpenDecoder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {nullptr, Outcome::kNoSuchFile, "there is no file at that path"};
  if (!S_ISREG(info.st_mode)) return {nullptr, Outcome::kNotPlayable, "that is not a file"};
  if (::access(path.c_str(), R_OK) != 0) return {nullptr, Outcome::kNotPlayable, "the file cannot be read"};
  std::string reason;
  if (IsMidiFile(path)) {
    if (auto decoder = OpenModuleDecoder(kMidi, path, reason)) return {std::move(decoder), Outcome::kOk, {}};
    return {nullptr, Outcome::kNotPlayable, reason};
  }
  // A file that begins with MPEG audio frames goes straight to libmpg123,
  // which reads it to its true end: no other format begins so.
  if (FileStartsWithMpegFrames(path, true)) {
    if (auto decoder = OpenModuleDecoder(kMpg123, path, reason)) return {std::move(decoder), Outcome::kOk, {}};
  }
  if (auto decoder = OpenModuleDecoder(kSndfile, path, reason)) return {std::move(decoder), Outcome::kOk, {}};
  // MPEG audio further in (behind other tags) goes to libmpg123 too. Like any
  // MPEG reader it takes whatever it can resync to, random bytes too, so the
  // file must show a run of real frames first.
  if (FileStartsWithMpegFrames(path)) {
    if (auto decoder = OpenModuleDecoder(kMpg123, path, reason)) return {std::move(decoder), Outcome::kOk, {}};
  }
  if (auto decoder = OpenModuleDecoder(kFfmpeg, path, reason)) return {std::move(decoder), Outcome::kOk, {}};
  return {nullptr, Outcome::kNotPlayable, reason};
}

}  // namespace velmora::audio
