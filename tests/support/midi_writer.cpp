/*
 * Builds MIDI files in memory as byte strings. A track gathers its events in one string, each a
 * delta time followed by the event's bytes; Chunk() puts the length before them, and
 * WriteMidiFile() sets the header before the chunks. Numbers in the standard file are big-endian,
 * the sizes in the RIFF wrapper little-endian.
 */
#include "midi_writer.h"

namespace velmora::test {
namespace {

// Seven bits a byte, highest group first, the top bit set on all but the last byte: 200 gives 0x81
// 0x48. Zero still gives one byte.
std::string VarLen(std::uint32_t value) {
  std::string bytes(1, static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) bytes.insert(bytes.begin(), static_cast<char>((value & 0x7F) | 0x80));
  return bytes;
}

std::string BigEndian(std::uint32_t value, int count) {
  std::string bytes;
  for (int i = count - 1; i >= 0; --i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string LittleEndian32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// The channel must be 0 to 15, or it spills into the bits that tell the kind of message.
std::string Message(int status, int channel, std::initializer_list<int> data) {
  std::string bytes(1, static_cast<char>(status | channel));
  for (const int value : data) bytes += static_cast<char>(value);
  return bytes;
}

}  // namespace

MidiTrack& MidiTrack::Tempo(std::uint32_t delta, std::uint32_t microseconds_a_quarter) {
  return Raw(delta, std::string("\xFF\x51\x03", 3) + BigEndian(microseconds_a_quarter, 3));
}

MidiTrack& MidiTrack::NoteOn(std::uint32_t delta, int channel, int key, int velocity) {
  return Raw(delta, Message(0x90, channel, {key, velocity}));
}

MidiTrack& MidiTrack::NoteOff(std::uint32_t delta, int channel, int key) {
  return Raw(delta, Message(0x80, channel, {key, 64}));
}

MidiTrack& MidiTrack::Program(std::uint32_t delta, int channel, int program) {
  return Raw(delta, Message(0xC0, channel, {program}));
}

MidiTrack& MidiTrack::Controller(std::uint32_t delta, int channel, int controller, int value) {
  return Raw(delta, Message(0xB0, channel, {controller, value}));
}

MidiTrack& MidiTrack::Raw(std::uint32_t delta, const std::string& bytes) {
  events_ += VarLen(delta) + bytes;
  return *this;
}

MidiTrack& MidiTrack::End(std::uint32_t delta) {
  // The length is given because the bytes end in a zero, which would otherwise end the literal
  // early.
  Raw(delta, std::string("\xFF\x2F\x00", 3));
  ended_ = true;
  return *this;
}

std::string MidiTrack::Chunk() const {
  const std::string events = ended_ ? events_ : events_ + std::string("\x00\xFF\x2F\x00", 4);
  return "MTrk" + BigEndian(static_cast<std::uint32_t>(events.size()), 4) + events;
}

std::string WriteMidiFile(int format, std::uint16_t division, const std::vector<MidiTrack>& tracks) {
  std::string file = "MThd" + BigEndian(6, 4) + BigEndian(static_cast<std::uint32_t>(format), 2) +
                     BigEndian(static_cast<std::uint32_t>(tracks.size()), 2) + BigEndian(division, 2);
  for (const auto& track : tracks) file += track.Chunk();
  return file;
}

std::uint16_t SmpteDivision(int frames_a_second, int ticks_a_frame) {
  // The high byte is the frame rate negated in two's complement: 25 frames and 40 ticks give
  // 0xE728.
  return static_cast<std::uint16_t>(((256 - frames_a_second) << 8) | ticks_a_frame);
}

std::string WriteRiffMidi(const std::string& standard_file) {
  std::string data = "data" + LittleEndian32(static_cast<std::uint32_t>(standard_file.size())) + standard_file;
  // The padding byte is left out of the data chunk's own size but counted in the RIFF size, as are
  // the 4 bytes of "RMID": a 27-byte file gives 27 and 40.
  if (standard_file.size() % 2 != 0) data += '\0';
  return "RIFF" + LittleEndian32(static_cast<std::uint32_t>(4 + data.size())) + "RMID" + data;
}

}  // namespace velmora::test
