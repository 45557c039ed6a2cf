// The player at a real terminal: tmux runs it, types into it and reads its
// screen, and where the bytes themselves matter, what it wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "media_fixtures.h"
#include "player.h"
#include "process.h"
#include "pulse_server.h"
#include "timing.h"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class Terminal {
 public:
  // Starts the player in a terminal of its own, in `folder`, with the
  // environment variables given (NAME=value) on top of a silent sound device
  // and a state folder of the test's own (`folder`/.state). Its standard
  // error goes to a file, which must stay empty. Without the silent device
  // the player chooses its output as it would anywhere.
  Terminal(const std::filesystem::path& folder, const std::vector<std::string>& env, bool silent_device = true)
      : socket_("velmora-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)),
        stderr_file_(stderr_dir_.path() / "stderr") {
    std::string command =
        std::string(silent_device ? "env VELMORA_OUTPUT=silent " : "env -u VELMORA_OUTPUT -u SDL_AUDIODRIVER ") +
        Quoted("XDG_STATE_HOME=" + (folder / ".state").string());
    for (const auto& variable : env) command += " " + Quoted(variable);
    // The shell stays to tell the exit status, and lets Ctrl+C go by.
    Tmux({"new-session", "-d", "-x", "160", "-y", "60", "-c", folder.string(),
          "trap : INT; " + command + " " + Quoted(VELMORA_TEST_PROGRAM) + " 2>" + Quoted(stderr_file_.string()) +
              "; echo STATUS=$?; sleep 60"});
    EXPECT_TRUE(WaitFor(">"));
  }
  ~Terminal() {
    Tmux({"kill-server"});
    CheckPlayerStderr({VELMORA_TEST_PROGRAM}, ReadFile(stderr_file_), false);
  }

  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  // Sends bytes as they are, given in hexadecimal ("e9").
  void Bytes(const std::vector<std::string>& hex) {
    std::vector<std::string> args = {"send-keys", "-H"};
    args.insert(args.end(), hex.begin(), hex.end());
    Tmux(args);
  }
  // From now on, everything the player writes is appended to `file` as well.
  void Record(const std::filesystem::path& file) { Tmux({"pipe-pane", "-o", "cat >> " + Quoted(file.string())}); }

  std::string Screen() { return Tmux({"capture-pane", "-p"}); }
  // Waits until the screen shows `text` the given number of times.
  bool WaitFor(const std::string& text, int times = 1, milliseconds limit = milliseconds(5000)) {
    return WaitUntil([&] { return Count(Screen(), text) >= times; }, limit);
  }
  static int Count(const std::string& screen, const std::string& text) {
    int count = 0;
    for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++count;
    return count;
  }

 private:
  std::string Tmux(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.argv = {"tmux", "-L", socket_};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.timeout = std::chrono::seconds(10);
    return RunProcess(options).out;
  }
  static inline int count_ = 0;
  std::string socket_;
  TempDir stderr_dir_;
  std::filesystem::path stderr_file_;
};

const std::string kListingTitleUtf8 = "\xE3\x82\xB3\xE3\x83\x9E\xE3\x83\xB3\xE3\x83\x89\xE4\xB8\x80\xE8\xA6\xA7";

void CopyFixture(const std::string& fixture, const std::filesystem::path& to) {
  std::filesystem::copy_file(MediaFixtures::Get()[fixture], to);
}

TEST(Terminal, HelpReadsAsJapaneseAndUpRecallsTheLastLine) {
  TempDir dir;
  Terminal terminal(dir.path(), {"LANG=ja_JP.UTF-8"});
  terminal.Keys({"help", "Enter"});
  ASSERT_TRUE(terminal.WaitFor(kListingTitleUtf8)) << terminal.Screen();
  terminal.Keys({"Up", "Enter"});
  EXPECT_TRUE(terminal.WaitFor(kListingTitleUtf8, 2)) << terminal.Screen();
  terminal.Keys({"C-d"});
  // The shell goes on below the prompt, not after it.
  EXPECT_TRUE(terminal.WaitFor("\nSTATUS=0")) << terminal.Screen();
}

TEST(Terminal, OtherCharacterSetsGetTheBytesAsTheyAre) {
  TempDir dir;
  Terminal terminal(dir.path(), {"LC_ALL=C"});
  terminal.Keys({"help", "Enter", "exit 5", "Enter"});
  ASSERT_TRUE(terminal.WaitFor("STATUS=5")) << terminal.Screen();
  EXPECT_EQ(Terminal::Count(terminal.Screen(), kListingTitleUtf8), 0);
}

// Typed in UTF-8 whatever the locale says, edited a character at a time: the
// X goes with one Backspace after the cursor has moved back over five
// characters, the last of them three bytes long.
TEST(Terminal, UnicodeNamesTypedOpenAndPlay) {
  const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9B\xB2.wav";
  for (const char* locale : {"LANG=C.UTF-8", "LANG=C"}) {
    TempDir dir;
    CopyFixture("tone.wav", dir.path() / name);
    Terminal terminal(dir.path(), {locale});
    terminal.Keys({"open \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAEX\xE6\x9B\xB2.wav"});
    terminal.Keys({"Left", "Left", "Left", "Left", "Left", "BSpace", "Enter", "play /w", "Enter"});
    EXPECT_TRUE(terminal.WaitFor("Play - " + name)) << locale << "\n" << terminal.Screen();
    EXPECT_EQ(Terminal::Count(terminal.Screen(), "MCI ERROR"), 0) << locale;
  }
}

TEST(Terminal, Latin1NamesTypedOnALatin1Terminal) {
  TempDir dir;
  const auto locales = dir.path() / "locales";
  std::filesystem::create_directory(locales);
  ProcessOptions make;
  make.argv = {"localedef", "-i", "fr_FR", "-f", "ISO-8859-1", (locales / "fr_FR.ISO-8859-1").string()};
  if (RunProcess(make).exit_status != 0) GTEST_SKIP() << "localedef cannot make a Latin-1 locale here";
  CopyFixture("tone.wav", dir.path() / "caf\xE9.wav");
  const auto written = dir.path() / "written";
  // glibc does not free its copy of LOCPATH when it loads a locale; the
  // sanitizer build is told so. The function that allocates it is named
  // __argz_add_sep in glibc's debug symbols and argz_add_sep in its exported
  // ones (where those are all there is): a pattern matches anywhere in the
  // name, so this one does for both.
  const auto glibc_leak = dir.Write("leaks", "leak:argz_add_sep\n");
  Terminal terminal(dir.path(), {"LOCPATH=" + locales.string(), "LANG=fr_FR.ISO-8859-1",
                                 "LSAN_OPTIONS=print_suppressions=0:suppressions=" + glibc_leak.string()});
  terminal.Record(written);
  terminal.Keys({"open caf"});
  terminal.Bytes({"e9"});
  terminal.Keys({".wav", "Enter", "play /w", "Enter", "exit 3", "Enter"});
  ASSERT_TRUE(terminal.WaitFor("STATUS=3")) << terminal.Screen();
  const auto bytes = ReadFile(written);
  // The terminal ends lines in CR LF.
  EXPECT_NE(bytes.find("Play - caf\xE9.wav\r\n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("MCI ERROR"), std::string::npos) << bytes;
}

TEST(Terminal, TabCompletesFileNamesAsOpenReadsThem) {
  TempDir dir;
  dir.Write("tone-unique.wav", "x");
  std::filesystem::create_directory(dir.path() / "music");
  dir.Write("music/inside.flac", "x");
  CopyFixture("tone.wav", dir.path() / "My Song.wav");
  Terminal terminal(dir.path(), {"LANG=C.UTF-8"});
  terminal.Keys({"open tone-u", "Tab"});
  EXPECT_TRUE(terminal.WaitFor(">open tone-unique.wav")) << terminal.Screen();
  terminal.Keys({"C-u", "open mus", "Tab"});
  EXPECT_TRUE(terminal.WaitFor(">open music/")) << terminal.Screen();
  terminal.Keys({"ins", "Tab"});
  EXPECT_TRUE(terminal.WaitFor(">open music/inside.flac")) << terminal.Screen();
  // After an opening quote completion goes on inside and closes it.
  terminal.Keys({"C-u", "open \"My S", "Tab"});
  EXPECT_TRUE(terminal.WaitFor(">open \"My Song.wav\"")) << terminal.Screen();
  // A name with a blank gets its quotes, and OPEN takes it whole.
  terminal.Keys({"Enter", "open My", "Tab"});
  EXPECT_TRUE(terminal.WaitFor(">open \"My Song.wav\"", 2)) << terminal.Screen();
  terminal.Keys({"Enter", "play /w", "Enter"});
  EXPECT_TRUE(terminal.WaitFor("Play - My Song.wav")) << terminal.Screen();
  EXPECT_EQ(Terminal::Count(terminal.Screen(), "MCI ERROR"), 0);
}

TEST(Terminal, CtrlCAtThePromptDropsTheLine) {
  TempDir dir;
  Terminal terminal(dir.path(), {"LANG=C.UTF-8"});
  terminal.Keys({"exit 9", "Left", "Left"});
  ASSERT_TRUE(terminal.WaitFor(">exit 9")) << terminal.Screen();
  terminal.Keys({"C-c"});
  // As in a shell: ^C after the whole line, then a fresh, empty prompt.
  ASSERT_TRUE(terminal.WaitFor(">exit 9^C\n>\n")) << terminal.Screen();
  terminal.Keys({"exit 4", "Enter"});
  EXPECT_TRUE(terminal.WaitFor("STATUS=4")) << terminal.Screen();
}

TEST(Terminal, CtrlCEndsAWaitingPlayAndTheNextPlayGoesOn) {
  TempDir dir;
  CopyFixture("ten.flac", dir.path() / "ten.flac");
  Terminal terminal(dir.path(), {"LANG=C.UTF-8"});
  terminal.Keys({"open ten.flac", "Enter", "play /w", "Enter"});
  // The progress line, once playback has gone on for two seconds.
  ASSERT_TRUE(terminal.WaitFor("ten.flac  0:02 / 0:10", 1, milliseconds(8000))) << terminal.Screen();
  const auto interrupted = Clock::now();
  terminal.Keys({"C-c"});
  ASSERT_TRUE(terminal.WaitFor("Play - ten.flac\n\n>\n")) << terminal.Screen();
  // At once, not after the seven seconds left to play; the screen is read
  // through tmux, which a busy machine slows.
  EXPECT_LT(SecondsSince(interrupted), 1.0);
  EXPECT_EQ(Terminal::Count(terminal.Screen(), "/ 0:10"), 0) << terminal.Screen();

  // Paused at two to three seconds: seven to eight are left to play. A play
  // that started over would take ten; a loaded machine adds a little.
  const auto resumed = Clock::now();
  terminal.Keys({"play /w", "Enter"});
  ASSERT_TRUE(terminal.WaitFor("Play - ten.flac", 2, milliseconds(15000))) << terminal.Screen();
  const double waited = SecondsSince(resumed);
  EXPECT_GT(waited, 6.5);
  EXPECT_LT(waited, 9.8);
  EXPECT_EQ(Terminal::Count(terminal.Screen(), "/ 0:10"), 0) << terminal.Screen();
}

// Ctrl+C gives up an OPEN that takes long (a sound server that hangs takes
// its whole time limit to refuse): the prompt is back at once, and the next
// OPEN and PLAY work once the server answers again.
TEST(Terminal, CtrlCGivesUpASlowOpen) {
  TempDir dir;
  CopyFixture("tone.wav", dir.path() / "tone.wav");
  PulseServer server;
  std::vector<std::string> env = {"LANG=C.UTF-8"};
  for (const auto& [name, value] : server.ClientEnv()) env.push_back(name + "=" + value);
  Terminal terminal(dir.path(), env, false);
  server.Freeze();
  const auto opened = Clock::now();
  terminal.Keys({"open tone.wav", "Enter"});
  // Well inside the open: the server's time limit is three quarters of a
  // second from the open, which an open that held Ctrl+C back would wait out.
  std::this_thread::sleep_for(milliseconds(100));
  terminal.Keys({"C-c"});
  ASSERT_TRUE(terminal.WaitFor("MCI OPEN ERROR!>", 1, milliseconds(2000))) << terminal.Screen();
  EXPECT_LT(SecondsSince(opened), 0.7);

  server.Thaw();
  terminal.Keys({"open tone.wav", "Enter", "play /w", "Enter"});
  EXPECT_TRUE(terminal.WaitFor("Play - tone.wav\n\n>")) << terminal.Screen();
  terminal.Keys({"exit 0", "Enter"});
  EXPECT_TRUE(terminal.WaitFor("STATUS=0")) << terminal.Screen();
}

TEST(Terminal, TheProgressLineIsErasedAndNeverShownOnADumbTerminal) {
  for (const bool dumb : {false, true}) {
    TempDir dir;
    CopyFixture("long.wav", dir.path() / "long.wav");
    const auto written = dir.path() / "written";
    Terminal terminal(dir.path(), dumb ? std::vector<std::string>{"TERM=dumb"} : std::vector<std::string>{});
    terminal.Record(written);
    terminal.Keys({"open long.wav", "Enter", "play /w", "Enter"});
    ASSERT_TRUE(terminal.WaitFor("Play - long.wav")) << terminal.Screen();
    terminal.Keys({"exit", "Enter"});
    ASSERT_TRUE(terminal.WaitFor("STATUS=0")) << terminal.Screen();
    const auto bytes = ReadFile(written);
    if (dumb) {
      EXPECT_EQ(bytes.find(" / 0:02"), std::string::npos) << bytes;
    } else {
      EXPECT_NE(bytes.find("\rlong.wav  0:01 / 0:02\x1b[K"), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("\r\x1b[KPlay - long.wav\r\n\r\n"), std::string::npos) << bytes;
      EXPECT_EQ(Terminal::Count(terminal.Screen(), " / 0:02"), 0) << terminal.Screen();
    }
  }
}

TEST(Terminal, KeysTypedDuringAWaitingPlayWaitForTheNextPrompt) {
  TempDir dir;
  CopyFixture("long.wav", dir.path() / "long.wav");
  const auto written = dir.path() / "written";
  Terminal terminal(dir.path(), {});
  terminal.Record(written);
  terminal.Keys({"open long.wav", "Enter", "play /w", "Enter"});
  ASSERT_TRUE(terminal.WaitFor("long.wav  0:0")) << terminal.Screen();
  terminal.Keys({"exit 3"});
  ASSERT_TRUE(terminal.WaitFor("Play - long.wav")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor(">exit 3")) << terminal.Screen();
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitFor("STATUS=3")) << terminal.Screen();
  // Nothing typed showed on the progress line: the keys appear once, after it.
  const auto bytes = ReadFile(written);
  EXPECT_EQ(Terminal::Count(bytes, "exit 3"), 1) << bytes;
  EXPECT_GT(bytes.find("exit 3"), bytes.find("Play - long.wav")) << bytes;
}

TEST(Terminal, HistoryComesBackInTheNextRun) {
  TempDir dir;
  {
    Terminal terminal(dir.path(), {"LANG=C.UTF-8"});
    terminal.Keys({"open first.wav", "Enter", "open first.wav", "Enter", "Enter", "stop", "Enter", "C-d"});
    ASSERT_TRUE(terminal.WaitFor("STATUS=0")) << terminal.Screen();
  }
  const auto file = dir.path() / ".state" / "velmora" / "history";
  EXPECT_EQ(ReadFile(file), "open first.wav\nstop\n");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Terminal terminal(dir.path(), {"LANG=C.UTF-8"});
  terminal.Keys({"Up"});
  EXPECT_TRUE(terminal.WaitFor(">stop")) << terminal.Screen();
  terminal.Keys({"Up"});
  EXPECT_TRUE(terminal.WaitFor(">open first.wav")) << terminal.Screen();
}

// Root writes wherever it likes, so a file stands where the folder should be.
TEST(Terminal, AStateFolderThatCannotBeWrittenChangesNothingButTheHistory) {
  const std::vector<std::string> keys = {"help", "Enter", "stop", "Enter", "Up", "Up", "Enter", "exit 6", "Enter"};
  std::string screens[2];
  for (const bool usable : {true, false}) {
    TempDir dir;
    if (!usable) {
      std::filesystem::create_directory(dir.path() / ".state");
      dir.Write(".state/velmora", "not a folder");
    }
    Terminal terminal(dir.path(), {"LANG=C.UTF-8"});
    terminal.Keys(keys);
    ASSERT_TRUE(terminal.WaitFor("STATUS=6")) << terminal.Screen();
    // The line recalled is this run's.
    EXPECT_EQ(Terminal::Count(terminal.Screen(), kListingTitleUtf8), 2) << terminal.Screen();
    screens[usable] = terminal.Screen();
    if (!usable) {
      EXPECT_EQ(ReadFile(dir.path() / ".state" / "velmora"), "not a folder");
    }
  }
  EXPECT_EQ(screens[0], screens[1]);
}

}  // namespace
}  // namespace velmora::test
