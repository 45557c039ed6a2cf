#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoders/tempo_map.h"

namespace velmora::audio {

// A note that sounds at some moment of a MIDI file: its key is down, or it was
// let go while the sustain pedal holds it.
struct SoundingNote {
  int channel = 0;
  int key = 0;
  int velocity = 0;
  bool key_down = true;
};

// A standard MIDI file of format 0 or 1, bare or inside a RIFF MIDI file,
// read and checked whole.
class MidiFile {
 public:
  // Nothing when the bytes are not such a file, or are cut short or damaged
  // anywhere: its tracks follow one another, so a file cut short has lost
  // whole parts, not just its end.
  static std::optional<MidiFile> Read(std::string_view bytes);

  const TempoMap& tempo_map() const { return tempo_map_; }
  // The tick at which the longest track ends.
  std::int64_t end_tick() const { return end_tick_; }
  bool has_notes() const { return has_notes_; }

  // The file as the synthesizer is to play it: the same tracks and events,
  // each at its time by this file's tempo map, at one steady tempo of
  // kPlayableTicksASecond ticks a second. The synthesizer's player drifts a
  // little at every tempo change and reads no SMPTE timing; at a steady tempo
  // it keeps to the tempo map here. Only what it plays is kept: channel
  // messages, system exclusive messages and the ends of tracks.
  const std::string& playable() const { return playable_; }
  static constexpr int kPlayableTicksASecond = 10000;
  // Where a tick of this file is in the playable one.
  std::int64_t PlayableTick(std::int64_t tick) const { return tempo_map_.FrameOf(tick, kPlayableTicksASecond); }

  // The notes sounding just before `tick`: every event before that tick has
  // happened, none at it. The percussion channel (10) is left out: its notes
  // are strokes that have died away, whatever their keys say.
  //
  // A player that has already played the playable file from `tick` on, up to
  // and with the playable tick `played_until`, has struck or let go some keys
  // itself: those are left out too, so that striking what is returned
  // neither sounds a note twice nor holds one that has been let go.
  std::vector<SoundingNote> SoundingBefore(std::int64_t tick, std::int64_t played_until = -1) const;

 private:
  // One track's events: the bytes after its chunk header and where they end.
  struct Track {
    std::size_t begin = 0;
    std::size_t limit = 0;
  };

  MidiFile(std::string bytes, int division, const std::vector<TempoChange>& tempos);
  static std::optional<MidiFile> ReadStandard(std::string_view bytes);
  bool MakePlayable(int format);

  std::string bytes_;
  TempoMap tempo_map_;
  std::vector<Track> tracks_;
  std::int64_t end_tick_ = 0;
  bool has_notes_ = false;
  std::string playable_;
};

}  // namespace velmora::audio
