#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmora::audio {

// Whether bytes hold MPEG audio (layers I, II and III of MPEG-1, MPEG-2 and
// MPEG 2.5): a run of frames whose headers agree on version, layer, sample
// rate and channel count, each frame starting where the one before it ends.
// Random bytes hold a header that looks valid every few kilobytes, and an
// MPEG reader resyncing through them plays noise; a run of agreeing frames
// they practically never hold.
//
// The run starts within the first kMpegSearchBytes and has kMpegRunFrames
// frames; a shorter one counts only where `ends_file` says that the bytes
// end the file and the run reaches their end, as in a file of a few frames.
inline constexpr std::size_t kMpegSearchBytes = 64 * 1024;
inline constexpr int kMpegRunFrames = 4;
// With `from_first_byte`, the run must start at the first byte, as it does in
// an MPEG audio file, never in another format's.
bool HoldsMpegFrameRun(std::span<const std::uint8_t> bytes, bool ends_file, bool from_first_byte = false);

// The same for a file, after the ID3v2 tags at its front (cover art and all).
bool FileStartsWithMpegFrames(const std::string& path, bool from_first_byte = false);

}  // namespace velmora::audio
