// Reading MIDI files: what they are accepted as, their tempo maps and the
// notes sounding at a moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "audio/decoders/midi_file.h"
#include "midi_writer.h"

namespace velmora::audio {
namespace {

using test::MidiTrack;
using test::SmpteDivision;
using test::WriteMidiFile;
using test::WriteRiffMidi;

constexpr int kRate = 44100;

// A quarter note of C4 on the piano.
MidiTrack Notes(std::uint32_t length = 480) { return MidiTrack().NoteOn(0, 0, 60).NoteOff(length, 0, 60); }

// A format 0 file of one track whose chunk holds `events` and says it holds
// `length` bytes.
std::string WithTrack(const std::string& events, std::uint32_t length) {
  // With no tracks given, the writer yields just the 14-byte header. Its track count is big-endian
  // in bytes 10 and 11, so setting byte 11 makes it announce the one chunk appended by hand below.
  std::string file = WriteMidiFile(0, 480, {});
  file[11] = 1;
  file += "MTrk";
  // Chunk lengths are big-endian, so the shifts 24, 16, 8 and 0 put the highest byte first: a
  // length of 2 becomes 00 00 00 02. Nothing compares it with the events, which lets a case claim
  // fewer bytes than it holds.
  for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((length >> shift) & 0xFF);
  return file + events;
}
// Claims the true size, so that a refusal comes from the events themselves and not from the
// length.
std::string WithTrack(const std::string& events) {
  return WithTrack(events, static_cast<std::uint32_t>(events.size()));
}

// A file and where it has to end. Three tests run over these rows, so a new one must hold a note
// and must also survive conversion to the playable form.
struct Timing {
  const char* name;
  std::string file;
  // The tick of the last event, an end of track included: Notes(100) followed by End(100) ends at
  // 200.
  std::int64_t end_tick;
  std::int64_t end_frame;  // at 44.1 kHz
};

// Where a row sets no tempo, a quarter note lasts 500000 microseconds. Frames are rounded to the
// nearest: 961 ticks at 480 a quarter last 1.00104 s, or 44145.9 frames, hence 44146. With an
// SMPTE division the tick rate is frames times ticks a frame: 25 * 40 is 1000 a second, so 1500
// ticks last 1.5 s, or 66150 frames.
std::vector<Timing> Timings() {
  return {
      {"120 bpm, nothing said", WriteMidiFile(0, 480, {Notes(960)}), 960, 44100},
      {"a tempo change half way",
       WriteMidiFile(0, 480, {MidiTrack().Tempo(0, 400000).NoteOn(0, 0, 60).Tempo(480, 200000).NoteOff(480, 0, 60)}),
       960, 26460},  // 0.4 s + 0.2 s
      {"format 1: tempo track, the longest track ends it",
       WriteMidiFile(1, 96, {MidiTrack().Tempo(0, 1000000).Tempo(96, 250000), Notes(96), Notes(288)}), 288,
       66150},  // 1 s + 2 * 0.25 s
      {"the later track's tempo wins at the same tick",
       WriteMidiFile(1, 100, {MidiTrack().Tempo(0, 300000).Tempo(100, 900000), Notes(100).Tempo(0, 600000).End(100)}),
       200, 39690},  // 0.3 s + 0.6 s
      {"running status",
       WriteMidiFile(0, 10, {MidiTrack().NoteOn(0, 0, 60).Raw(5, std::string("\x40\x00", 2)).Raw(5, "\x41\x64")}), 10,
       22050},
      {"25 frames of 40 ticks a second; tempo events mean nothing",
       WriteMidiFile(0, SmpteDivision(25, 40), {Notes(1500).Tempo(0, 100000)}), 1500, 66150},
      {"29.97 frames of 80 ticks a second", WriteMidiFile(0, SmpteDivision(29, 80), {Notes(2400)}), 2400,
       44144},  // 1.001 s
      {"inside a RIFF MIDI file", WriteRiffMidi(WriteMidiFile(0, 480, {Notes(961)})), 961, 44146},
      {"a chunk of another kind before the track",
       WriteMidiFile(0, 480, {}).replace(10, 2, std::string("\0\1", 2)) + "XFIR" + std::string("\0\0\0\2ab", 6) +
           Notes().Chunk(),
       480, 22050},
  };
}

TEST(MidiFile, LengthFollowsTheTempoMap) {
  for (const auto& timing : Timings()) {
    SCOPED_TRACE(timing.name);
    const auto file = MidiFile::Read(timing.file);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->has_notes());
    // The tick is compared before the frame, so a failure shows whether the delta times or the
    // tempo map went wrong.
    EXPECT_EQ(file->end_tick(), timing.end_tick);
    EXPECT_EQ(file->tempo_map().FrameOf(file->end_tick(), kRate), timing.end_frame);
  }
}

TEST(MidiFile, TickAtIsTheLastTickByTheFrame) {
  for (const auto& timing : Timings()) {
    SCOPED_TRACE(timing.name);
    const auto file = MidiFile::Read(timing.file);
    ASSERT_TRUE(file.has_value());
    const TempoMap& map = file->tempo_map();
    // Runs 500 frames past the end because the map has to go on at the last tempo after the final
    // event.
    for (std::int64_t frame = 0; frame <= timing.end_frame + 500; frame += 37) {
      const std::int64_t tick = map.TickAt(frame, kRate);
      // The two bounds together allow a single answer. At 480 ticks a quarter and 120 bpm a tick
      // lasts 45.94 frames, so ticks 1 and 2 fall on frames 46 and 92, and frame 74 must give tick
      // 1.
      ASSERT_LE(map.FrameOf(tick, kRate), frame) << frame;
      ASSERT_GT(map.FrameOf(tick + 1, kRate), frame) << frame;
    }
  }
}

// What the synthesizer is given: the same events at the same times, at a
// steady ten thousand ticks a second.
TEST(MidiFile, ThePlayableFileKeepsEveryEventAtItsTime) {
  for (const auto& timing : Timings()) {
    SCOPED_TRACE(timing.name);
    const auto file = MidiFile::Read(timing.file);
    ASSERT_TRUE(file.has_value());
    const auto playable = MidiFile::Read(file->playable());
    ASSERT_TRUE(playable.has_value());
    // Converting a file that is already in playable form must change no byte.
    EXPECT_EQ(playable->playable(), file->playable());
    EXPECT_TRUE(playable->has_notes());
    // The end is rounded to a whole playable tick. For the 961-tick row, 1.00104 s is 10010.4
    // ticks; tick 10010 falls on frame 44144, two short of 44146 and within the three allowed
    // below.
    EXPECT_EQ(playable->end_tick(), file->PlayableTick(file->end_tick()));
    // Within half a tick of a tenth of a millisecond.
    EXPECT_LE(std::llabs(playable->tempo_map().FrameOf(playable->end_tick(), kRate) - timing.end_frame), 3);
    // Checks the steady rate just after the start, on both sides of one second and far past the
    // end of each row. Adding 5000 before the division rounds to the nearest frame: tick 1 is 4.41
    // frames and gives 4. The loop variable has 64 bits because 123457 * 44100 is about 5.4
    // billion, more than a 32-bit int holds.
    for (const std::int64_t tick : {1, 9999, 10001, 123457}) {
      EXPECT_EQ(playable->tempo_map().FrameOf(tick, kRate), (tick * kRate + 5000) / 10000) << tick;
    }
  }
}

TEST(MidiFile, AcceptsWhatIsOddButClear) {
  const std::string good = WriteMidiFile(1, 480, {MidiTrack().Tempo(0, 500000), Notes()});
  std::string overlong = good;
  // Searching from the back finds the last track, whose length field follows its four-byte name.
  // It now claims 256 bytes, but its events are all still there, unlike in the file cut inside its
  // last track, which is refused below.
  overlong.replace(good.rfind("MTrk") + 4, 4, std::string("\0\0\1\0", 4));
  const std::pair<const char*, std::string> cases[] = {
      {"the file itself", good},
      {"events after the end of a track are not read", WriteMidiFile(0, 480, {Notes().End(0).Raw(0, "\xF8")})},
      {"the last track claims more than the file holds", overlong},
      {"meta events of any length", WriteMidiFile(0, 480,
                                                  {Notes()
                                                       .Raw(0, "\xFF\x58\x03\x04\x02\x18")
                                                       .Raw(0,
                                                            "\xFF\x7F\x02"
                                                            "ab")
                                                       .Raw(0, std::string("\xFF\x2F\x01\x00", 4))})},
      {"system exclusive continued",
       WriteMidiFile(0, 480, {Notes().Raw(0, "\xF0\x02\x7E\x7F").Raw(0, "\xF7\x01\xF7")})},
  };
  for (const auto& [why, bytes] : cases) EXPECT_TRUE(MidiFile::Read(bytes).has_value()) << why;
}

TEST(MidiFile, RefusesDamagedAndUnplayableFiles) {
  // Each copy below changes one thing in this accepted file, so that thing alone accounts for the
  // refusal.
  const std::string good = WriteMidiFile(1, 480, {MidiTrack().Tempo(0, 500000), Notes()});
  std::string long_header = good;
  // Low byte of the big-endian header length, which is 6 in a standard file.
  long_header[7] = 7;
  std::string format_2 = good;
  format_2[9] = 2;
  std::string no_tracks = good;
  no_tracks[11] = 0;
  std::string zero_division = good;
  // Both bytes have to go, since 480 is 01 E0.
  zero_division[12] = zero_division[13] = 0;
  std::string bad_chunk_name = good;
  // Byte 14 starts the first chunk's name; 8D is the letter M, 4D, with its top bit set. An
  // unknown name in ASCII, such as XFIR in the timing rows, is passed over instead.
  bad_chunk_name[14] = '\x8D';
  std::vector<MidiTrack> too_many(129, Notes());
  MidiTrack beyond = Notes();
  // 0x0FFFFFFF is the largest delta time that four bytes can hold. Eight of them after the 480
  // ticks of the note add up to 2147484120, which is 473 beyond the largest signed 32-bit value;
  // seven would stay below it.
  for (int i = 0; i < 8; ++i) beyond.NoteOn(0x0FFFFFFF, 0, 60);
  const std::string riff = WriteRiffMidi(good);
  std::string riff_without_data = riff;
  // Byte 12 follows the RIFF name, the size and the form type, so it starts the first chunk's
  // name. These names are case-sensitive, so DATA is not the data chunk.
  riff_without_data.replace(12, 4, "DATA");

  // Running status ends at a meta event and at the end of a track, so the same two data bytes are
  // refused in both places. In a delta time a set top bit means another byte follows, and four
  // bytes are the most allowed. The event running over its track needs four bytes where the chunk
  // claims two.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"only the header", good.substr(0, 14)},
      {"cut inside the first track", good.substr(0, 30)},
      {"cut inside the last track", good.substr(0, good.size() - 3)},
      {"a header of another length", long_header},
      {"format 2", format_2},
      {"no tracks", no_tracks},
      {"more tracks than the synthesizer plays", WriteMidiFile(1, 480, too_many)},
      {"division 0", zero_division},
      {"SMPTE at 23 frames a second", WriteMidiFile(0, SmpteDivision(23, 10), {Notes()})},
      {"SMPTE with no ticks a frame", WriteMidiFile(0, SmpteDivision(25, 0), {Notes()})},
      {"a chunk name that is not ASCII", bad_chunk_name},
      {"a tempo of two bytes", WriteMidiFile(0, 480, {Notes().Raw(0, "\xFF\x51\x02\x01\x02")})},
      {"a tempo of zero", WriteMidiFile(0, 480, {Notes().Tempo(0, 0)})},
      {"a system message", WriteMidiFile(0, 480, {Notes().Raw(0, "\xF8")})},
      {"data bytes with no status", WriteMidiFile(0, 480, {MidiTrack().Raw(0, "\x3C\x40").NoteOn(0, 0, 60)})},
      {"running status after a meta event", WriteMidiFile(0, 480, {Notes().Tempo(0, 500000).Raw(0, "\x3C\x40")})},
      {"running status from the track before", WriteMidiFile(1, 480, {Notes(), MidiTrack().Raw(0, "\x3C\x40")})},
      {"a status byte where data belongs", WriteMidiFile(0, 480, {MidiTrack().Raw(0, "\x90\x3C\x90")})},
      {"a delta time of five bytes", WithTrack("\x81\x81\x81\x81\x01\x90\x3C\x40")},
      {"an event running over its track", WithTrack(std::string("\0\x90\x3C\x40", 4), 2)},
      {"a track beyond the largest tick", WriteMidiFile(0, 480, {beyond})},
      {"a RIFF file of another kind", std::string("RIFF\x04\0\0\0WAVE", 12) + good},
      {"a RIFF MIDI file without its data", riff_without_data},
      {"a RIFF MIDI file cut short", riff.substr(0, riff.size() - 4)},
  };
  for (const auto& [why, bytes] : cases) EXPECT_FALSE(MidiFile::Read(bytes).has_value()) << why;
}

TEST(MidiFile, KnowsWhetherItHoldsANote) {
  EXPECT_TRUE(MidiFile::Read(WriteMidiFile(0, 480, {Notes()}))->has_notes());
  // A note-on with velocity 0 counts as a note-off, so this file has a note event but no note. Its
  // last event is a controller, which still sets the end tick.
  const auto silent = MidiFile::Read(WriteMidiFile(
      0, 480, {MidiTrack().Tempo(0, 500000).Program(0, 0, 5).NoteOn(0, 0, 60, 0).Controller(480, 0, 7, 100)}));
  ASSERT_TRUE(silent.has_value());
  EXPECT_FALSE(silent->has_notes());
  EXPECT_EQ(silent->end_tick(), 480);
}

TEST(MidiFile, SoundingNotesAtAMoment) {
  // Track 0: C4 held 0-400; E4 played 0-100 under the pedal (down 50-300);
  // drums on channel 10. Track 1: G4 on channel 2 from 200 on, let go at 400
  // by "all notes off".
  const auto file = MidiFile::Read(WriteMidiFile(1, 100,
                                                 {MidiTrack()
                                                      .NoteOn(0, 0, 60, 90)
                                                      .NoteOn(0, 0, 64, 70)
                                                      .NoteOn(0, 9, 36)
                                                      .Controller(50, 0, 64, 127)
                                                      .NoteOff(50, 0, 64)
                                                      .Controller(200, 0, 64, 0)
                                                      .NoteOff(100, 0, 60),
                                                  MidiTrack().NoteOn(200, 1, 67, 50).Controller(200, 1, 123, 0)}));
  ASSERT_TRUE(file.has_value());
  using Note = std::tuple<int, int, int, bool>;
  // The default of -1 lies before the first playable tick, so no key is let go by playing on.
  const auto sounding = [&](std::int64_t tick, std::int64_t played_until = -1) {
    std::vector<Note> notes;
    for (const auto& note : file->SoundingBefore(tick, played_until)) {
      notes.emplace_back(note.channel, note.key, note.velocity, note.key_down);
    }
    // Sorted so that the cases don't depend on the order in which tracks or keys are reported.
    std::sort(notes.begin(), notes.end());
    return notes;
  };
  // Events at the asked tick itself are left out: G4, struck at 200, is missing at 200 and present
  // at 201. E4 is listed with its key up from its release until the pedal rises at 300.
  const std::pair<std::int64_t, std::vector<Note>> cases[] = {
      {0, {}},
      {1, {{0, 60, 90, true}, {0, 64, 70, true}}},
      {150, {{0, 60, 90, true}, {0, 64, 70, false}}},
      {200, {{0, 60, 90, true}, {0, 64, 70, false}}},
      {201, {{0, 60, 90, true}, {0, 64, 70, false}, {1, 67, 50, true}}},
      {301, {{0, 60, 90, true}, {1, 67, 50, true}}},
      {401, {}},
  };
  for (const auto& [tick, notes] : cases) EXPECT_EQ(sounding(tick), notes) << tick;

  // A player that has played on from the tick has let go, or struck again,
  // the keys it met on the way: 50 playable ticks to one of this file's.
  const std::tuple<std::int64_t, std::int64_t, std::vector<Note>> played_cases[] = {
      {400, 400 * 50 - 1, {{0, 60, 90, true}, {1, 67, 50, true}}},
      {400, 400 * 50, {}},
      {200, 200 * 50, {{0, 60, 90, true}, {0, 64, 70, false}}},
      {150, 250 * 50, {{0, 60, 90, true}, {0, 64, 70, false}}},
      {1, 50, {{0, 60, 90, true}, {0, 64, 70, true}}},
  };
  // Unlike the tick, played_until includes its own moment: the releases at tick 400 are playable
  // tick 20000, so 19999 keeps both notes and 20000 drops them. Playing on only takes notes away:
  // from 150 to 250 it passes the start of G4 at 200 without adding it.
  for (const auto& [tick, played_until, notes] : played_cases) {
    EXPECT_EQ(sounding(tick, played_until), notes) << tick << " " << played_until;
  }
}

}  // namespace
}  // namespace velmora::audio
