#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// One track of a standard MIDI file, event by event; each event comes
// `delta` ticks after the one before.
class MidiTrack {
 public:
  MidiTrack& Tempo(std::uint32_t delta, std::uint32_t microseconds_a_quarter);
  MidiTrack& NoteOn(std::uint32_t delta, int channel, int key, int velocity = 100);
  MidiTrack& NoteOff(std::uint32_t delta, int channel, int key);
  MidiTrack& Program(std::uint32_t delta, int channel, int program);
  MidiTrack& Controller(std::uint32_t delta, int channel, int controller, int value);
  // Any event's bytes after its delta time, as they stand.
  MidiTrack& Raw(std::uint32_t delta, const std::string& bytes);
  // The end of the track; added by Chunk() when missing.
  MidiTrack& End(std::uint32_t delta);

  // The "MTrk" chunk.
  std::string Chunk() const;

 private:
  std::string events_;
  bool ended_ = false;
};

// A whole standard MIDI file. `division` is the header's word: ticks a
// quarter note, or SMPTE timing (SmpteDivision()).
std::string WriteMidiFile(int format, std::uint16_t division, const std::vector<MidiTrack>& tracks);
std::uint16_t SmpteDivision(int frames_a_second, int ticks_a_frame);
// The same inside a RIFF MIDI file.
std::string WriteRiffMidi(const std::string& standard_file);

}  // namespace velmora::test
