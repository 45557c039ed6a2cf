// Arbitrary bytes read as a MIDI file. Whatever is accepted must hold
// together: its playable form reads back at the same times, and its tempo
// map runs both ways.
#include <cstdint>
#include <string_view>

#include "audio/decoders/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmora::audio::MidiFile;
  const auto file = MidiFile::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  const auto playable = MidiFile::Read(file->playable());
  if (!playable || playable->playable() != file->playable() || playable->has_notes() != file->has_notes() ||
      playable->end_tick() != file->PlayableTick(file->end_tick())) {
    __builtin_trap();
  }
  const auto& map = file->tempo_map();
  const std::int64_t end = map.FrameOf(file->end_tick(), 44100);
  for (const std::int64_t frame : {std::int64_t{0}, end / 3, end}) {
    const std::int64_t tick = map.TickAt(frame, 44100);
    if (map.FrameOf(tick, 44100) > frame || map.FrameOf(tick + 1, 44100) <= frame) __builtin_trap();
  }
  file->SoundingBefore(file->end_tick() / 2);
  return 0;
}
