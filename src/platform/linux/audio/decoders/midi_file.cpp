#include "audio/decoders/midi_file.h"

#include <algorithm>
#include <array>
#include <limits>

namespace velmora::audio {
namespace {

// The synthesizer keeps ticks in an int, reads delta times of at most four
// bytes and plays at most this many tracks.
constexpr std::int64_t kMaxTick = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxDelta = 0x0FFFFFFF;
constexpr std::size_t kMaxTracks = 128;
constexpr int kPercussionChannel = 9;

constexpr std::uint8_t kSysex = 0xF0;
constexpr std::uint8_t kEscape = 0xF7;
constexpr std::uint8_t kMeta = 0xFF;
constexpr std::uint8_t kEndOfTrack = 0x2F;
constexpr std::uint8_t kSetTempo = 0x51;

std::uint32_t BigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void AppendBigEndian(std::string& bytes, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendVarLen(std::string& bytes, std::uint32_t value) {
  char groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) bytes += static_cast<char>(groups[--count] | 0x80);
  bytes += groups[0];
}

struct Event {
  std::int64_t tick = 0;
  std::uint8_t status = 0;  // 0x80-0xEF a channel message, kSysex, kEscape or kMeta
  std::uint8_t meta_type = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::size_t payload = 0;  // where a sysex or meta event's data begins
  std::uint32_t length = 0;
};

// Reads one track's events: delta times of at most four bytes, running status
// for channel messages only, and no system messages other than system
// exclusive and meta events.
class EventReader {
 public:
  EventReader(std::string_view bytes, std::size_t begin, std::size_t limit)
      : bytes_(bytes), at_(begin), limit_(limit) {}

  // The next event; false at the track's end or at a damaged event.
  bool Next(Event& event) {
    if (ended_ || failed_ || at_ >= limit_) return false;
    std::uint32_t delta = 0;
    if (!ReadVarLen(delta)) return Fail();
    tick_ += delta;
    if (tick_ > kMaxTick || at_ >= bytes_.size()) return Fail();
    std::uint8_t status = Byte(at_);
    if (status < 0x80) {
      if (running_status_ < 0) return Fail();
      status = static_cast<std::uint8_t>(running_status_);
    } else {
      ++at_;
    }
    // System exclusive and meta events end running status.
    running_status_ = status < 0xF0 ? status : -1;
    event = Event{};
    event.tick = tick_;
    event.status = status;
    if (status == kSysex || status == kEscape || status == kMeta) {
      if (status == kMeta) {
        if (at_ >= bytes_.size()) return Fail();
        event.meta_type = Byte(at_++);
      }
      if (!ReadVarLen(event.length) || bytes_.size() - at_ < event.length) return Fail();
      event.payload = at_;
      at_ += event.length;
      if (status == kMeta && event.meta_type == kSetTempo &&
          (event.length != 3 || BigEndian(bytes_, event.payload, 3) == 0)) {
        return Fail();
      }
      if (status == kMeta && event.meta_type == kEndOfTrack) ended_ = true;
    } else if (status >= 0xF0) {
      return Fail();
    } else {
      const int data_bytes = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change and channel pressure: one
      if (bytes_.size() - at_ < static_cast<std::size_t>(data_bytes)) return Fail();
      event.data1 = Byte(at_++);
      if (data_bytes == 2) event.data2 = Byte(at_++);
      if (event.data1 >= 0x80 || event.data2 >= 0x80) return Fail();
    }
    // An event may not run over the end of its track.
    if (at_ > limit_) return Fail();
    return true;
  }

  bool failed() const { return failed_; }
  std::int64_t tick() const { return tick_; }

 private:
  std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }

  bool ReadVarLen(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ >= bytes_.size()) return false;
      const std::uint8_t byte = Byte(at_++);
      value = (value << 7) | (byte & 0x7Fu);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  std::string_view bytes_;
  std::size_t at_;
  std::size_t limit_;
  int running_status_ = -1;
  std::int64_t tick_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// What the keys and pedals of the channels are doing, event by event.
class KeyboardState {
 public:
  void Play(const Event& event) {
    const int type = event.status & 0xF0;
    Channel& channel = channels_[event.status & 0x0Fu];
    if (type == 0x90 && event.data2 > 0) {
      channel.velocity[event.data1] = event.data2;
      channel.down[event.data1] = true;
    } else if (type == 0x80 || type == 0x90) {
      channel.down[event.data1] = false;
      if (!channel.sustain) channel.velocity[event.data1] = 0;
    } else if (type == 0xB0) {
      switch (event.data1) {
        case 64:  // sustain pedal
          channel.sustain = event.data2 >= 64;
          if (!channel.sustain) channel.ReleaseHeld();
          break;
        case 120:  // all sound off
          channel.velocity.fill(0);
          channel.down.fill(false);
          break;
        case 121:  // reset all controllers
          channel.sustain = false;
          channel.ReleaseHeld();
          break;
        case 123:  // all notes off
          channel.down.fill(false);
          if (!channel.sustain) channel.velocity.fill(0);
          break;
        default: break;
      }
    }
  }

  std::vector<SoundingNote> Sounding() const {
    std::vector<SoundingNote> notes;
    for (int number = 0; number < 16; ++number) {
      if (number == kPercussionChannel) continue;
      const Channel& channel = channels_[static_cast<std::size_t>(number)];
      for (std::size_t key = 0; key < 128; ++key) {
        if (channel.velocity[key] == 0) continue;
        notes.push_back({number, static_cast<int>(key), channel.velocity[key], channel.down[key]});
      }
    }
    return notes;
  }

 private:
  struct Channel {
    std::array<std::uint8_t, 128> velocity{};  // 0: silent
    std::array<bool, 128> down{};
    bool sustain = false;

    void ReleaseHeld() {
      for (std::size_t key = 0; key < 128; ++key) {
        if (!down[key]) velocity[key] = 0;
      }
    }
  };
  std::array<Channel, 16> channels_{};
};

}  // namespace

MidiFile::MidiFile(std::string bytes, int division, const std::vector<TempoChange>& tempos)
    : bytes_(std::move(bytes)), tempo_map_(division, tempos) {}

std::optional<MidiFile> MidiFile::Read(std::string_view bytes) {
  if (bytes.substr(0, 4) != "RIFF") return ReadStandard(bytes);
  // A RIFF MIDI file holds the standard MIDI file in its "data" chunk.
  if (bytes.size() < 12 || bytes.substr(8, 4) != "RMID") return std::nullopt;
  std::size_t at = 12;
  while (bytes.size() - at >= 8) {
    const std::uint32_t size = LittleEndian32(bytes, at + 4);
    if (bytes.substr(at, 4) == "data") {
      if (bytes.size() - at - 8 < size) return std::nullopt;
      return ReadStandard(bytes.substr(at + 8, size));
    }
    const std::size_t skip = 8 + std::size_t{size} + (size & 1);
    if (bytes.size() - at < skip) return std::nullopt;
    at += skip;
  }
  return std::nullopt;
}

std::optional<MidiFile> MidiFile::ReadStandard(std::string_view bytes) {
  if (bytes.size() < 14 || bytes.substr(0, 4) != "MThd" || BigEndian(bytes, 4, 4) != 6) return std::nullopt;
  const std::uint32_t format = BigEndian(bytes, 8, 2);
  const std::size_t track_count = BigEndian(bytes, 10, 2);
  const std::uint32_t division = BigEndian(bytes, 12, 2);
  if (format > 1 || track_count == 0 || track_count > kMaxTracks || division == 0) return std::nullopt;
  // SMPTE timing: frames a second (29 standing for 29.97) and ticks a frame.
  const bool smpte = (division & 0x8000) != 0;
  const int frames_a_second = 256 - static_cast<int>(division >> 8);
  const int ticks_a_frame = static_cast<int>(division & 0xFF);
  if (smpte && ((frames_a_second != 24 && frames_a_second != 25 && frames_a_second != 29 && frames_a_second != 30) ||
                ticks_a_frame == 0)) {
    return std::nullopt;
  }

  std::vector<Track> tracks;
  std::vector<TempoChange> tempos;
  std::int64_t end_tick = 0;
  bool has_notes = false;
  std::size_t at = 14;
  while (tracks.size() < track_count) {
    // Chunks other than tracks are passed over; their names are ASCII.
    if (bytes.size() - at < 8) return std::nullopt;
    const std::string_view name = bytes.substr(at, 4);
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; })) {
      return std::nullopt;
    }
    const std::size_t length = BigEndian(bytes, at + 4, 4);
    const std::size_t begin = at + 8;
    if (name != "MTrk") {
      if (bytes.size() - begin < length) return std::nullopt;
      at = begin + length;
      continue;
    }
    // The last track's chunk may claim more than the file holds as long as
    // its events end within it.
    const std::size_t limit = begin + length;
    EventReader reader(bytes, begin, limit);
    Event event;
    while (reader.Next(event)) {
      if ((event.status & 0xF0) == 0x90 && event.data2 > 0) has_notes = true;
      if (event.status == kMeta && event.meta_type == kSetTempo) {
        tempos.push_back({event.tick, BigEndian(bytes, event.payload, 3)});
      }
    }
    if (reader.failed()) return std::nullopt;
    tracks.push_back({begin, limit});
    end_tick = std::max(end_tick, reader.tick());
    if (tracks.size() < track_count && bytes.size() - begin < length) return std::nullopt;
    at = limit;
  }

  int ticks_a_quarter = static_cast<int>(division);
  if (smpte) {
    // Tempo events mean nothing here: a "quarter note" of one second (1.001
    // at 29.97 frames a second) in frames a second times ticks a frame.
    ticks_a_quarter = (frames_a_second == 29 ? 30 : frames_a_second) * ticks_a_frame;
    tempos = {{0, frames_a_second == 29 ? 1001000 : 1000000}};
  } else {
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
  }
  MidiFile file(std::string(bytes), ticks_a_quarter, tempos);
  file.tracks_ = std::move(tracks);
  file.end_tick_ = end_tick;
  file.has_notes_ = has_notes;
  if (!file.MakePlayable(static_cast<int>(format))) return std::nullopt;
  return file;
}

bool MidiFile::MakePlayable(int format) {
  // A quarter note of half a second, the synthesizer's own tempo, said anyway.
  constexpr std::uint32_t kQuarter = 500000;
  constexpr int kTicksAQuarter = kPlayableTicksASecond / 2;
  if (PlayableTick(end_tick_) > kMaxTick) return false;
  playable_ = "MThd";
  AppendBigEndian(playable_, 6, 4);
  AppendBigEndian(playable_, static_cast<std::uint32_t>(format), 2);
  AppendBigEndian(playable_, static_cast<std::uint32_t>(tracks_.size()), 2);
  AppendBigEndian(playable_, kTicksAQuarter, 2);
  for (const Track& track : tracks_) {
    std::string events;
    if (&track == &tracks_.front()) {
      events += std::string("\x00\xFF\x51\x03", 4);
      AppendBigEndian(events, kQuarter, 3);
    }
    std::int64_t last = 0;
    const auto at = [&](std::int64_t tick) {
      const std::int64_t playable_tick = PlayableTick(tick);
      if (playable_tick - last > kMaxDelta) return false;
      AppendVarLen(events, static_cast<std::uint32_t>(playable_tick - last));
      last = playable_tick;
      return true;
    };
    EventReader reader(bytes_, track.begin, track.limit);
    Event event;
    while (reader.Next(event)) {
      if (event.status < 0xF0) {
        if (!at(event.tick)) return false;
        events += static_cast<char>(event.status);
        events += static_cast<char>(event.data1);
        if ((event.status & 0xE0) != 0xC0) events += static_cast<char>(event.data2);
      } else if (event.status == kSysex) {
        if (!at(event.tick)) return false;
        events += static_cast<char>(kSysex);
        AppendVarLen(events, event.length);
        events.append(bytes_, event.payload, event.length);
      }
    }
    if (!at(reader.tick())) return false;
    events += std::string("\xFF\x2F\x00", 3);
    playable_ += "MTrk";
    AppendBigEndian(playable_, static_cast<std::uint32_t>(events.size()), 4);
    playable_ += events;
  }
  return true;
}

std::vector<SoundingNote> MidiFile::SoundingBefore(std::int64_t tick, std::int64_t played_until) const {
  // The tracks' events merged in time, earlier tracks first at the same tick,
  // as the synthesizer's player sends them.
  struct Cursor {
    EventReader reader;
    Event event;
    bool has_event;
  };
  std::vector<Cursor> cursors;
  cursors.reserve(tracks_.size());
  for (const Track& track : tracks_) {
    EventReader reader(bytes_, track.begin, track.limit);
    Event event;
    const bool has_event = reader.Next(event);
    cursors.push_back({reader, event, has_event});
  }
  const auto next_event = [&cursors]() -> Cursor* {
    Cursor* next = nullptr;
    for (Cursor& cursor : cursors) {
      if (cursor.has_event && (next == nullptr || cursor.event.tick < next->event.tick)) next = &cursor;
    }
    return next;
  };
  KeyboardState keyboard;
  Cursor* next = nullptr;
  while ((next = next_event()) != nullptr && next->event.tick < tick) {
    if (next->event.status < 0xF0) keyboard.Play(next->event);
    next->has_event = next->reader.Next(next->event);
  }
  auto notes = keyboard.Sounding();
  // The keys the player has already struck or let go from `tick` on.
  std::array<std::array<bool, 128>, 16> played{};
  while ((next = next_event()) != nullptr && PlayableTick(next->event.tick) <= played_until) {
    const Event& event = next->event;
    auto& keys = played[event.status & 0x0Fu];
    const int type = event.status & 0xF0;
    if (type == 0x80 || type == 0x90) keys[event.data1 & 0x7Fu] = true;
    // All sound off, all notes off.
    if (type == 0xB0 && (event.data1 == 120 || event.data1 == 123)) keys.fill(true);
    next->has_event = next->reader.Next(next->event);
  }
  std::erase_if(notes, [&played](const SoundingNote& note) {
    return played[static_cast<std::size_t>(note.channel)][static_cast<std::size_t>(note.key)];
  });
  return notes;
}

}  // namespace velmora::audio
