// The decoder for standard MIDI files: FluidSynth's own player sends the
// file's events to its synthesizer, which renders into our buffers; none of
// FluidSynth's audio drivers is used. Built as a module of its own that the
// player loads only when a MIDI file is opened.
//
// Timing comes from the file's tempo map, read here; the player is given the
// file re-timed at one steady tempo, so that it keeps to that map. The length
// is the last track's end plus a fixed release of one second, in which the
// notes still sounding at the end are let go and die away, faded out over its
// last quarter so that what is heard ends with the length. A seek restarts the
// player a second before the target, with the controllers and programs of
// that moment and its sounding notes struck again, and renders that second
// silently: about 20 ms of work whatever the target, and the notes that
// should sound at the target sound, already past their attack.
#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "audio/boundary/decoder_abi.h"
#include "audio/decoders/decoder_export.h"
#include "audio/decoders/midi_file.h"

namespace velmora::audio {
namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
// The synthesizer renders blocks of this many frames; asking for whole blocks
// keeps none of a block left inside it across a restart.
constexpr std::int64_t kBlock = 64;
constexpr std::int64_t kChunk = 16 * kBlock;
constexpr std::int64_t kRelease = kRate;
constexpr std::int64_t kFade = kRate / 4;
constexpr std::int64_t kPreroll = kRate;
// Larger files are not MIDI files anyone plays.
constexpr std::uintmax_t kMaxFileBytes = 64 << 20;

// VELMORA_SOUNDFONT when set, else the system's General MIDI SoundFont, else
// the first SoundFont in the usual folders. Empty when there is none.
std::string FindSoundFont() {
  if (const char* chosen = std::getenv("VELMORA_SOUNDFONT"); chosen != nullptr && *chosen != '\0') return chosen;
  std::error_code error;
  const std::filesystem::path general_midi = "/usr/share/sounds/sf2/default-GM.sf2";
  if (std::filesystem::is_regular_file(general_midi, error)) return general_midi;
  for (const char* folder : {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3", "/usr/share/soundfonts"}) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const auto extension = entry.path().extension();
      if ((extension == ".sf2" || extension == ".sf3") && entry.is_regular_file(error)) found.push_back(entry.path());
    }
    if (!found.empty()) return *std::min_element(found.begin(), found.end());
  }
  return {};
}

std::optional<std::string> ReadWhole(const char* path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

void Quieten() {
  static const bool done = [] {
    for (const int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
      fluid_set_log_function(level, nullptr, nullptr);
    }
    return true;
  }();
  (void)done;
}

class MidiDecoder {
 public:
  explicit MidiDecoder(MidiFile file)
      : file_(std::move(file)),
        end_frame_(file_.tempo_map().FrameOf(file_.end_tick(), kRate)),
        frames_(end_frame_ + kRelease) {}

  ~MidiDecoder() {
    if (player_ != nullptr) delete_fluid_player(player_);
    if (synth_ != nullptr) delete_fluid_synth(synth_);
    if (settings_ != nullptr) delete_fluid_settings(settings_);
  }
  MidiDecoder(const MidiDecoder&) = delete;
  MidiDecoder& operator=(const MidiDecoder&) = delete;

  static std::unique_ptr<MidiDecoder> Open(const char* path, std::string& reason) {
    const auto bytes = ReadWhole(path);
    if (!bytes) {
      reason = "the MIDI file cannot be read";
      return nullptr;
    }
    auto file = MidiFile::Read(*bytes);
    if (!file) {
      reason = "the MIDI file is damaged";
      return nullptr;
    }
    // A file without a single note holds no sound.
    if (!file->has_notes()) {
      reason = "the MIDI file holds no notes";
      return nullptr;
    }
    const std::string soundfont = FindSoundFont();
    if (soundfont.empty()) {
      reason =
          "no SoundFont was found to play MIDI files with (install a General MIDI SoundFont, "
          "or name one in VELMORA_SOUNDFONT)";
      return nullptr;
    }
    Quieten();
    auto decoder = std::make_unique<MidiDecoder>(std::move(*file));
    if (!decoder->Start(soundfont)) {
      reason = "FluidSynth cannot load the SoundFont " + soundfont;
      return nullptr;
    }
    return decoder;
  }

  bool Start(const std::string& soundfont) {
    settings_ = new_fluid_settings();
    if (settings_ == nullptr) return false;
    fluid_settings_setnum(settings_, "synth.sample-rate", kRate);
    // Only the samples of the instruments in use are loaded, and none locked in memory.
    fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
    // The player must not reset the synthesizer when the song ends: the
    // release is still sounding then.
    fluid_settings_setint(settings_, "player.reset-synth", 0);
    fluid_settings_setstr(settings_, "player.timing-source", "sample");
    synth_ = new_fluid_synth(settings_);
    if (synth_ == nullptr || fluid_synth_sfload(synth_, soundfont.c_str(), 1) == FLUID_FAILED) return false;
    return Restart(0);
  }

  AudioFormat format() const { return {kRate, kChannels, 0}; }
  std::int64_t frames() const { return frames_; }

  // Renders into `interleaved`, or only moves on when it is null.
  std::int64_t Read(float* interleaved, std::int64_t frames) {
    std::int64_t done = 0;
    while (done < frames && frame_ < frames_) {
      if (chunk_used_ == chunk_frames_) {
        if (!released_ && frame_ >= end_frame_) Release();
        if (!RenderChunk(kChunk)) return done > 0 ? done : -1;
      }
      const std::int64_t take = std::min({chunk_frames_ - chunk_used_, frames - done, frames_ - frame_});
      if (interleaved != nullptr) {
        std::memcpy(interleaved + done * kChannels, chunk_.data() + chunk_used_ * kChannels,
                    static_cast<std::size_t>(take * kChannels) * sizeof(float));
      }
      chunk_used_ += take;
      frame_ += take;
      done += take;
    }
    return done;
  }

  bool Seek(std::int64_t frame) {
    if (frame < 0 || frame > frames_) return false;
    const std::int64_t tick =
        std::min(file_.tempo_map().TickAt(std::max<std::int64_t>(0, frame - kPreroll), kRate), file_.end_tick());
    if (!Restart(tick)) return false;
    const std::int64_t skip = frame - frame_;
    return Read(nullptr, skip) == skip;
  }

 private:
  // Plays from a tick on: a new player on a reset synthesizer, which takes
  // the controllers and programs of that tick from the file; the notes
  // sounding then are struck again once the player has caught up, but for
  // those it has struck or let go itself by then.
  bool Restart(std::int64_t tick) {
    if (player_ != nullptr) delete_fluid_player(player_);
    // What sounds now is cut off, not let go: a release would still be heard
    // where playback goes on. The cut takes effect in the next block the
    // synthesizer renders, which is thrown away.
    fluid_synth_all_sounds_off(synth_, -1);
    if (!RenderChunk(kBlock)) return false;
    fluid_synth_system_reset(synth_);
    player_ = new_fluid_player(synth_);
    if (player_ == nullptr) return false;
    const std::string& bytes = file_.playable();
    if (fluid_player_add_mem(player_, bytes.data(), bytes.size()) != FLUID_OK) return false;
    const std::int64_t playable_tick = file_.PlayableTick(tick);
    if (playable_tick > 0 && fluid_player_seek(player_, static_cast<int>(playable_tick)) != FLUID_OK) return false;
    if (fluid_player_play(player_) != FLUID_OK) return false;
    frame_ = file_.tempo_map().FrameOf(tick, kRate);
    released_ = false;
    chunk_used_ = chunk_frames_ = 0;
    // The player reads the file in its first step; a file it refuses ends it there.
    if (!RenderChunk(kBlock) || fluid_player_get_status(player_) != FLUID_PLAYER_PLAYING) return false;
    if (tick > 0) {
      for (const SoundingNote& note : file_.SoundingBefore(tick, fluid_player_get_current_tick(player_))) {
        fluid_synth_noteon(synth_, note.channel, note.key, note.velocity);
        if (!note.key_down) fluid_synth_noteoff(synth_, note.channel, note.key);
      }
    }
    return true;
  }

  // At the song's end every note still sounding is let go.
  void Release() {
    for (int channel = 0; channel < 16; ++channel) {
      fluid_synth_cc(synth_, channel, 64, 0);  // sustain pedal up
      fluid_synth_cc(synth_, channel, 66, 0);  // sostenuto pedal up
    }
    fluid_synth_all_notes_off(synth_, -1);
    released_ = true;
  }

  // Renders the next whole blocks from frame_ on, stopping at the block in
  // which the song ends so that its notes are let go there.
  bool RenderChunk(std::int64_t frames) {
    if (frame_ < end_frame_) frames = std::min(frames, (end_frame_ - frame_ + kBlock - 1) / kBlock * kBlock);
    float* samples = chunk_.data();
    if (fluid_synth_write_float(synth_, static_cast<int>(frames), samples, 0, kChannels, samples, 1, kChannels) !=
        FLUID_OK) {
      return false;
    }
    for (std::int64_t i = std::max<std::int64_t>(0, frames_ - kFade - frame_); i < frames; ++i) {
      const float gain =
          static_cast<float>(std::max<std::int64_t>(0, frames_ - frame_ - i)) / static_cast<float>(kFade);
      samples[i * kChannels] *= gain;
      samples[i * kChannels + 1] *= gain;
    }
    chunk_frames_ = frames;
    chunk_used_ = 0;
    return true;
  }

  const MidiFile file_;
  const std::int64_t end_frame_;  // where the last track ends and the release begins
  const std::int64_t frames_;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  fluid_player_t* player_ = nullptr;
  std::int64_t frame_ = 0;  // the frame Read() gives next
  bool released_ = false;
  std::array<float, kChunk * kChannels> chunk_{};
  std::int64_t chunk_frames_ = 0;
  std::int64_t chunk_used_ = 0;
};

}  // namespace
}  // namespace velmora::audio

// The module's C boundary, shared with the other decoder modules.
VELMORA_EXPORT_DECODER(velmora::audio::MidiDecoder)
