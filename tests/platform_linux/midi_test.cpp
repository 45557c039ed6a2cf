// MIDI files through the FluidSynth module: what the decoder renders, and the
// media device playing them through the silent output. The files are
// written here, a few notes each.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/host/decoder.h"
#include "mci/alias_table.h"
#include "mci/run_command.h"
#include "media_fixtures.h"
#include "midi_writer.h"
#include "player.h"
#include "timing.h"

namespace velmora {
namespace {

using test::Clock;
using test::MidiTrack;
using test::SecondsSince;
using test::WaitUntil;
using test::WriteMidiFile;

constexpr int kRate = 44100;
constexpr long kReleaseMs = 1000;

struct Song {
  const char* name;
  std::string bytes;
  long end_ms;  // where the tempo map puts the end of the longest track
};

// C4 for 0.4 s, a rest, E4 from 2.0 s to 2.4 s: 120 beats a minute, 480 ticks a beat.
std::string Notes() {
  return WriteMidiFile(
      0, 480,
      {MidiTrack().Tempo(0, 500000).NoteOn(0, 0, 60).NoteOff(384, 0, 60).NoteOn(1536, 0, 64).NoteOff(384, 0, 64)});
}

// C4 at the start, then forty tempo changes three ticks apart, between 0.4 s
// and 0.6 s a beat of 24 ticks; E4 at 2.5 s.
std::string ManyTempos() {
  MidiTrack track;
  track.Tempo(0, 400000).NoteOn(0, 0, 60).Tempo(3, 600000).NoteOff(0, 0, 60);
  for (int i = 2; i < 40; ++i) track.Tempo(3, i % 2 == 0 ? 400000 : 600000);
  return WriteMidiFile(0, 24, {track.NoteOn(3, 0, 64).NoteOff(12, 0, 64)});
}

const std::vector<Song>& Songs() {
  static const std::vector<Song> songs = {
      {"notes.mid", Notes(), 2400},
      // A beat of half a second, then of a second from tick 96 on: E4 comes at 1.5 s.
      {"tempo-change.mid",
       WriteMidiFile(
           0, 96,
           {MidiTrack().NoteOn(0, 0, 60).NoteOff(48, 0, 60).Tempo(48, 1000000).NoteOn(96, 0, 64).NoteOff(48, 0, 64)}),
       2000},
      // A tempo track and two parts; the bass ends last, at 1.2 s.
      {"two-tracks.mid",
       WriteMidiFile(1, 120,
                     {MidiTrack().Tempo(0, 600000), MidiTrack().NoteOn(0, 0, 72).NoteOff(120, 0, 72),
                      MidiTrack().Program(0, 1, 32).NoteOn(0, 1, 36).NoteOff(240, 1, 36)}),
       1200},
      // C4 for 0.2 s, then G3 for three seconds.
      {"long-last-note.mid",
       WriteMidiFile(0, 480, {MidiTrack().NoteOn(0, 0, 60).NoteOff(192, 0, 60).NoteOn(0, 0, 55).NoteOff(2880, 0, 55)}),
       3200},
      // 25 frames a second of 40 ticks: a note of 0.5 s in a second.
      {"smpte.mid",
       WriteMidiFile(0, test::SmpteDivision(25, 40), {MidiTrack().NoteOn(0, 0, 60).NoteOff(500, 0, 60).End(500)}),
       1000},
      {"notes.rmi", test::WriteRiffMidi(Notes()), 2400},
      {"many-tempos.mid", ManyTempos(), 2800},
      // Running status, a short time signature, text, GM on and a continued
      // system exclusive message: all read, the file played.
      {"odd.mid",
       WriteMidiFile(0, 480,
                     {MidiTrack()
                          .Raw(0, "\xFF\x58\x03\x04\x02\x18")
                          .Raw(0,
                               "\xFF\x01\x04"
                               "text")
                          .Raw(0, "\xF0\x05\x7E\x7F\x09\x01\xF7")
                          .NoteOn(0, 0, 60)
                          .Raw(240, std::string("\x3C\x00", 2))
                          .Raw(0, "\xF7\x01\xF7")
                          .End(240)}),
       500},
  };
  return songs;
}

// The songs and a few files that must not play, written once.
const test::TempDir& Folder() {
  static const test::TempDir folder;
  static const bool written = [] {
    for (const auto& song : Songs()) folder.Write(song.name, song.bytes);
    const std::string notes = Notes();
    folder.Write("cut.mid", notes.substr(0, notes.size() - 6));
    std::string garbled = notes;
    for (std::size_t i = 22; i < garbled.size(); i += 3) garbled[i] = static_cast<char>(0xF5);
    folder.Write("garbled.mid", garbled);
    folder.Write("no-notes.mid", WriteMidiFile(0, 480, {MidiTrack().Program(0, 0, 19).Controller(960, 0, 7, 90)}));
    std::string format_2 = notes;
    format_2[9] = 2;
    folder.Write("format-2.mid", format_2);
    // Named for another kind of file: the bytes decide.
    folder.Write("song.wav", notes);
    return true;
  }();
  (void)written;
  return folder;
}

std::string PathOf(const std::string& name) { return (Folder().path() / name).string(); }

std::vector<float> ReadAll(audio::Decoder& decoder) {
  std::vector<float> samples(static_cast<std::size_t>(decoder.frames() + 4096) * 2);
  std::int64_t done = 0;
  while (true) {
    const auto got = decoder.Read(samples.data() + done * 2, 4096);
    if (got <= 0) break;
    done += got;
  }
  samples.resize(static_cast<std::size_t>(done) * 2);
  return samples;
}

// The loudness of the left channel between two times, from `samples` that begin at `offset_ms`.
double Rms(const std::vector<float>& samples, long from_ms, long to_ms, long offset_ms = 0) {
  const auto from = static_cast<std::size_t>((from_ms - offset_ms) * kRate / 1000);
  const auto to = std::min(samples.size() / 2, static_cast<std::size_t>((to_ms - offset_ms) * kRate / 1000));
  double energy = 0;
  for (std::size_t i = from; i < to; ++i) energy += double{samples[2 * i]} * samples[2 * i];
  return to > from ? std::sqrt(energy / static_cast<double>(to - from)) : 0.0;
}

// Where sound first rises above a whisper after `from_ms`, in milliseconds.
double Onset(const std::vector<float>& samples, long from_ms) {
  for (auto i = static_cast<std::size_t>(from_ms * kRate / 1000); i < samples.size() / 2; ++i) {
    if (std::fabs(samples[2 * i]) > 0.003f) return static_cast<double>(i) * 1000.0 / kRate;
  }
  return -1;
}

constexpr double kSound = 1e-3;
constexpr double kSilence = 1e-4;

audio::OpenedDecoder Open(const std::string& name) { return audio::OpenDecoder(PathOf(name)); }

TEST(MidiDecoder, RendersNotesWhereTheTempoMapPutsThemAndSilenceElsewhere) {
  auto opened = Open("notes.mid");
  ASSERT_NE(opened.decoder, nullptr);
  const auto format = opened.decoder->format();
  EXPECT_EQ(format.rate, kRate);
  EXPECT_EQ(format.channels, 2);
  const auto samples = ReadAll(*opened.decoder);
  EXPECT_EQ(static_cast<std::int64_t>(samples.size() / 2), opened.decoder->frames());
  EXPECT_GT(Rms(samples, 20, 380), kSound);
  EXPECT_LT(Rms(samples, 1400, 1950), kSilence);
  EXPECT_NEAR(Onset(samples, 1000) - Onset(samples, 0), 2000, 3);
  EXPECT_GT(Rms(samples, 2020, 2380), kSound);
  // The release fades out to nothing at the very end.
  EXPECT_LT(Rms(samples, 3390, 3400), kSilence);

  for (const auto& [name, second_note_ms] : {std::pair{"tempo-change.mid", 1500}, {"many-tempos.mid", 2500}}) {
    auto changed = Open(name);
    ASSERT_NE(changed.decoder, nullptr) << name;
    const auto rendered = ReadAll(*changed.decoder);
    EXPECT_NEAR(Onset(rendered, second_note_ms - 500) - Onset(rendered, 0), second_note_ms, 3) << name;
  }
}

TEST(MidiDecoder, ASeekLandsOnTimeWithTheNotesThatSoundThere) {
  auto opened = Open("notes.mid");
  ASSERT_NE(opened.decoder, nullptr);
  auto& notes = *opened.decoder;
  // From a note's start to where it is heard.
  const double attack = Onset(ReadAll(notes), 0);
  std::vector<float> after(2 * kRate * 2);
  // E4 is struck 2000 ms into the song, wherever the seek came from.
  for (const long ms : {1900L, 500L, 1990L}) {
    std::fill(after.begin(), after.end(), 0.0f);
    ASSERT_TRUE(notes.Seek(ms * kRate / 1000)) << ms;
    ASSERT_GE(notes.Read(after.data(), 2 * kRate), kRate) << ms;
    EXPECT_NEAR(Onset(after, std::max(0L, 1700 - ms)), static_cast<double>(2000 - ms) + attack, 3) << ms;
  }

  // An organ chord held from 0 to 4 s, then nothing.
  test::TempDir dir;
  const auto path = dir.Write("organ.mid", WriteMidiFile(0, 480,
                                                         {MidiTrack()
                                                              .Program(0, 0, 19)
                                                              .NoteOn(0, 0, 60)
                                                              .NoteOn(0, 0, 67)
                                                              .NoteOff(3840, 0, 60)
                                                              .NoteOff(0, 0, 67)
                                                              .End(1920)}));
  auto whole = audio::OpenDecoder(path.string());
  ASSERT_NE(whole.decoder, nullptr);
  const auto continuous = ReadAll(*whole.decoder);
  auto organ = audio::OpenDecoder(path.string());
  ASSERT_NE(organ.decoder, nullptr);
  // Wherever the seek lands in the chord, it sounds there as loud as when
  // played through; after it, no louder than the chord's fading release: not
  // the chord cut off by the seek (5500, after 3800), nor the chord struck
  // again where it was let go (5000, which plays on from 4000).
  for (const long ms : {0L, 700L, 2500L, 3800L, 5500L, 5000L}) {
    ASSERT_TRUE(organ.decoder->Seek(ms * kRate / 1000)) << ms;
    ASSERT_EQ(organ.decoder->Read(after.data(), 4410), 4410) << ms;
    const double heard = Rms(after, ms, ms + 100, ms);
    if (ms < 4000) {
      EXPECT_NEAR(heard / Rms(continuous, ms, ms + 100), 1.0, 0.25) << ms;
    } else {
      EXPECT_LT(heard, std::max(kSilence, 2 * Rms(continuous, ms, ms + 100))) << ms;
    }
  }
  EXPECT_FALSE(organ.decoder->Seek(organ.decoder->frames() + 1));
}

TEST(MidiDecoder, RecognisedByItsBytesNotItsName) {
  auto midi = Open("song.wav");
  ASSERT_NE(midi.decoder, nullptr);
  EXPECT_EQ(midi.decoder->frames(), (2400 + kReleaseMs) * kRate / 1000);
  const auto tone = Folder().path() / "tone.mid";
  std::filesystem::copy_file(test::MediaFixtures::Get()["tone.wav"], tone,
                             std::filesystem::copy_options::overwrite_existing);
  auto wave = Open("tone.mid");
  ASSERT_NE(wave.decoder, nullptr);
  EXPECT_EQ(wave.decoder->frames(), kRate);
}

// A file cut short has lost the ends of its tracks, not just of the song; a
// file with no note has no sound: neither opens, as with other formats.
TEST(MidiDecoder, FilesThatDoNotPlay) {
  for (const char* name : {"cut.mid", "garbled.mid", "no-notes.mid", "format-2.mid"}) {
    const auto opened = Open(name);
    EXPECT_EQ(opened.decoder, nullptr) << name;
    EXPECT_EQ(opened.error, audio::Outcome::kNotPlayable) << name;
  }
}

TEST(MidiDecoder, NoSoundFontNoPlay) {
  for (const std::string& soundfont : {PathOf("missing.sf2"), PathOf("notes.mid"), Folder().path().string()}) {
    setenv("VELMORA_SOUNDFONT", soundfont.c_str(), 1);
    EXPECT_EQ(Open("notes.mid").error, audio::Outcome::kNotPlayable) << soundfont;
  }
  setenv("VELMORA_SOUNDFONT", "", 1);
  EXPECT_NE(Open("notes.mid").decoder, nullptr);
  unsetenv("VELMORA_SOUNDFONT");
}

class MidiDevice : public ::testing::Test {
 protected:
  mci::Result Send(const std::string& text) {
    std::string ignored;
    return mci::RunCommand(devices_, text, ignored);
  }
  long Number(const std::string& text) {
    std::string reply;
    EXPECT_EQ(mci::RunCommand(devices_, text, reply), mci::kOk) << text;
    return std::atol(reply.c_str());
  }
  void Open(const std::string& name) {
    ASSERT_EQ(Send("open \"" + PathOf(name) + "\" alias music"), mci::kOk) << name;
    ASSERT_EQ(Send("set music time format milliseconds"), mci::kOk);
  }
  // Waits until the position has passed `ms`; whether it did within two seconds.
  bool PlaysPast(long ms) {
    return WaitUntil([&] { return Number("status music position") > ms; }, std::chrono::seconds(2));
  }

  mci::AliasTable devices_;
};

TEST_F(MidiDevice, LengthIsTheTempoMapsToTheMillisecondAndPlayingLastsIt) {
  for (const auto& song : Songs()) {
    SCOPED_TRACE(song.name);
    Open(song.name);
    const long length = song.end_ms + kReleaseMs;
    EXPECT_EQ(Number("status music length"), length);
    if (song.end_ms <= 1200) {
      const auto start = Clock::now();
      EXPECT_EQ(Send("play music  wait"), mci::kOk);
      EXPECT_GE(SecondsSince(start), static_cast<double>(length) / 1000 - 0.05);
      EXPECT_LT(SecondsSince(start), static_cast<double>(length) / 1000 + 1.5);
      EXPECT_EQ(Number("status music position"), length);
    }
    EXPECT_EQ(Send("close music"), mci::kOk);
  }
}

TEST_F(MidiDevice, PauseAndStopKeepThePosition) {
  Open("long-last-note.mid");
  EXPECT_EQ(Send("play music"), mci::kOk);
  EXPECT_TRUE(PlaysPast(250));
  EXPECT_EQ(Send("pause music"), mci::kOk);
  const long paused_at = Number("status music position");
  EXPECT_GT(paused_at, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Number("status music position"), paused_at);
  EXPECT_EQ(Send("play music"), mci::kOk);
  EXPECT_TRUE(PlaysPast(paused_at));
  EXPECT_EQ(Send("stop music"), mci::kOk);
  const long stopped_at = Number("status music position");
  EXPECT_GT(stopped_at, paused_at);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Number("status music position"), stopped_at);
  // On from where it stopped, to the end.
  EXPECT_EQ(Send("play music"), mci::kOk);
  EXPECT_TRUE(PlaysPast(stopped_at));
  const auto start = Clock::now();
  EXPECT_EQ(Send("play music  wait"), mci::kOk);
  EXPECT_LT(SecondsSince(start), static_cast<double>(4200 - stopped_at) / 1000 + 1.5);
  EXPECT_EQ(Number("status music position"), 4200);
  EXPECT_EQ(Send("seek music to 0"), mci::kOk);
  EXPECT_EQ(Number("status music position"), 0);
}

}  // namespace
}  // namespace velmora
