/*
 * Builds the folder of test media with sox, ffmpeg and a few files damaged by hand, and shares it
 * between test programs. A build goes into a .partial folder beside the real one, ends with a
 * stamp, and is renamed into place, all under a file lock. Make rebuilds whatever is there; Get
 * goes through MakeIfMissing, which keeps a folder whose stamp matches. The MeasuredMedia files
 * live inside the same folder, so the one stamp covers them too.
 */
#include "media_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "measured_media.h"
#include "player.h"
#include "process.h"
#include "timing.h"

namespace velmora::test {
namespace {

void Run(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.argv = argv;
  const auto result = RunProcess(options);
  if (result.exit_status != 0) throw std::runtime_error("making a fixture failed: " + argv[0] + ": " + result.err);
}

void Encode(const std::filesystem::path& from, const std::filesystem::path& to, std::vector<std::string> codec) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", from.string()};
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(to.string());
  Run(argv);
}

}  // namespace

const std::map<std::string, bool>& MediaFixtures::Tones() {
  static const std::map<std::string, bool> tones = {
      {"tone.wav", true},  {"tone-float.wav", true}, {"tone.flac", true},    {"tone.ogg", true},
      {"tone.opus", true}, {"tone-cbr.mp3", true},   {"tone-vbr.mp3", true}, {"tone.m4a", false},
  };
  return tones;
}

// WriteAll has to make every file named here and in Tones. It also makes truncated.wav and
// claims-days.flac, which are not listed here; both still hold some sound.
const std::map<std::string, std::string>& MediaFixtures::BadFiles() {
  static const std::map<std::string, std::string> files = {
      {"empty.wav", "an empty file"},
      {"notes.txt", "a text file"},
      {"garbled.mp3", "random bytes"},
      {"truncated-header.wav", "a WAV cut inside its header"},
      {"video-only.mp4", "a video without sound"},
      {"zero.wav", "a WAV without a single sample"},
  };
  return files;
}

namespace {

constexpr const char* kStampName = ".made-by";

// Writes the files into an empty folder; the stamp goes last, so that a
// folder cut short by a failure is never taken as made.
void WriteAll(const std::filesystem::path& folder) {
  const auto f = [&folder](const std::string& name) { return (folder / name).string(); };

  const auto sine = [&](const std::string& name, const std::string& seconds, std::vector<std::string> format) {
    std::vector<std::string> argv = {"sox", "-n", "-r", "44100", "-c", "2"};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.insert(argv.end(), {f(name), "synth", seconds, "sine", "440", "vol", "0.5"});
    Run(argv);
  };
  sine("tone.wav", "1", {"-b", "16"});
  sine("tone-float.wav", "1", {"-e", "floating-point", "-b", "32"});
  sine("long.wav", "2", {"-b", "16"});
  std::filesystem::copy_file(f("long.wav"), f("my tone.wav"));
  sine("ten.flac", "10", {"-b", "16"});
  Encode(f("tone.wav"), f("tone.flac"), {"-c:a", "flac"});
  Encode(f("tone.wav"), f("tone.ogg"), {"-c:a", "libvorbis"});
  Encode(f("tone.wav"), f("tone.opus"), {"-c:a", "libopus", "-b:a", "96k"});
  Encode(f("tone.wav"), f("tone-cbr.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"});
  Encode(f("tone.wav"), f("tone-vbr.mp3"), {"-c:a", "libmp3lame", "-q:a", "4"});
  Encode(f("tone.wav"), f("tone.m4a"), {"-c:a", "aac", "-b:a", "128k"});

  std::ofstream(f("empty.wav"), std::ios::binary);
  std::ofstream(f("notes.txt"), std::ios::binary) << "These are not the sounds you are looking for.\n";
  {
    std::ofstream garbled(f("garbled.mp3"), std::ios::binary);
    // A fixed seed gives the same bytes in every build. The top byte is taken because the low bits
    // of such a generator repeat after a few steps.
    std::uint32_t state = 12345;
    for (int i = 0; i < 65536; ++i) {
      state = state * 1103515245u + 12345u;
      garbled.put(static_cast<char>(state >> 24));
    }
  }
  const std::string wav = ReadFile(folder / "tone.wav");
  // The header is 44 bytes long, so 30 ends inside its format chunk, which runs from 12 to 36.
  std::ofstream(f("truncated-header.wav"), std::ios::binary) << wav.substr(0, 30);
  std::ofstream(f("truncated.wav"), std::ios::binary) << wav.substr(0, wav.size() / 2);
  // A WAV with a header and no sound at all.
  std::string zero = wav.substr(0, 44);
  const auto put32 = [&zero](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) zero[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  // The RIFF size counts what follows its own field: 44 - 8 = 36. The size of the data chunk, at
  // 40, is 0.
  put32(4, 36);
  put32(40, 0);
  std::ofstream(f("zero.wav"), std::ios::binary) << zero;
  // A FLAC whose header claims three days of sound; one second follows.
  std::string flac = ReadFile(folder / "tone.flac");
  // These 11,430,720,000 samples need more than 32 bits. FLAC keeps the count in 36: the low half
  // of byte 21, here 2, then bytes 22 to 25, highest first. The upper half of byte 21 belongs to
  // the sample size and is kept.
  const std::uint64_t days = 44100ull * 86400 * 3;
  flac[21] = static_cast<char>((flac[21] & 0xF0) | static_cast<char>((days >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) flac[22 + static_cast<std::size_t>(i)] = static_cast<char>(days >> (24 - 8 * i));
  std::ofstream(f("claims-days.flac"), std::ios::binary) << flac;
  Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1",
       "-c:v", "mpeg4", f("video-only.mp4")});
  std::filesystem::create_directory(folder / "a folder.wav");
  MeasuredMedia::Write(folder / "measured");
  std::ofstream(folder / kStampName, std::ios::binary) << VELMORA_TEST_MEDIA_STAMP;
}

bool MadeByThisCode(const std::filesystem::path& folder) {
  return ReadFile(folder / kStampName) == VELMORA_TEST_MEDIA_STAMP;
}

// Held while a folder is checked or made, so that test programs started
// together by hand do not make it over each other.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder.parent_path());
    // The lock file stands beside the folder, since Replace deletes and renames the folder itself.
    const auto path = folder.string() + ".lock";
    // The lock belongs to the open file, which a child would share; O_CLOEXEC keeps sox and ffmpeg
    // from holding it on.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    // Making the files takes seconds; another program's turn ends well within this.
    if (!WaitUntil([this] { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }, std::chrono::minutes(3),
                   std::chrono::milliseconds(100))) {
      // The destructor does not run when a constructor throws.
      close(fd_);
      throw std::runtime_error("another program kept " + path + " locked");
    }
  }
  // Closing gives up the lock. The file stays, so that the next program locks the same one.
  ~FolderLock() { close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// The caller must hold the folder's lock. A failure in WriteAll leaves the old folder as it was,
// and the next call clears the partial one away. The old folder goes before the rename, which
// cannot replace a folder that has files in it.
void Replace(const std::filesystem::path& folder) {
  const std::filesystem::path partial = folder.string() + ".partial";
  std::filesystem::remove_all(partial);
  std::filesystem::create_directories(partial);
  WriteAll(partial);
  std::filesystem::remove_all(folder);
  std::filesystem::rename(partial, folder);
}

}  // namespace

std::filesystem::path MediaFixtures::SharedFolder() { return VELMORA_TEST_MEDIA_DIR; }

void MediaFixtures::Make(const std::filesystem::path& folder) {
  const FolderLock lock(folder);
  Replace(folder);
}

void MediaFixtures::MakeIfMissing(const std::filesystem::path& folder) {
  const FolderLock lock(folder);
  // Checked only once the lock is held: a program that waited finds the other's folder finished
  // and does not make it again.
  if (!MadeByThisCode(folder)) Replace(folder);
}

const MediaFixtures& MediaFixtures::Get() {
  static const MediaFixtures fixtures = [] {
    MakeIfMissing(SharedFolder());
    return MediaFixtures(SharedFolder());
  }();
  return fixtures;
}

}  // namespace velmora::test
