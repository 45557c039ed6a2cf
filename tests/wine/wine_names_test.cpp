// Names in characters that the system's ANSI code page cannot spell, under
// Wine set to three code pages (its LANG and LC_ALL choose them; LOCPATH
// holds the locales they name): each name opens and plays, given on the
// command line through a pipe, on the command line at a console, and typed
// at a console. Beside them, a name that the code page can spell takes the
// ANSI calls with its bytes as it always has.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "media_fixtures.h"
#include "pulse_server.h"
#include "sink_recording.h"
#include "wine_runs.h"

namespace velmora::test {
namespace {

struct CodePage {
  const char* locale;          // Wine's LANG and LC_ALL, which choose its ANSI code page
  const char* charset;         // that code page, as iconv names it
  const char* launch_name;     // a name it cannot spell, given on the command line
  const char* launch_spelled;  // that name as the code page spells it
  const char* typed_name;      // another, typed at the console
  const char* typed_line;      // the OPEN line that names it
};

const CodePage kCodePages[] = {
    // Japanese on a Western system.
    {"C.UTF-8", "CP1252", "\u97F3\u697D.wav", "??.wav", "\u65E5\u672C \U0001F3B5.wav",
     "open \"\u65E5\u672C \U0001F3B5.wav\""},
    // Greek on a Japanese one, which spells Greek letters but not those with
    // an accent. The name typed second has the bytes of the first, which
    // names no file.
    {"ja_JP.UTF-8", "CP932", "\u039C\u03BF\u03C5\u03C3\u03B9\u03BA\u03AE.wav",
     "\u039C\u03BF\u03C5\u03C3\u03B9\u03BA?.wav", "\u03A9\u03B4\u03AE.wav",
     "open \u03A9\u03B4\u03AD.wav \u03A9\u03B4\u03AE.wav"},
    // An emoji beside Cyrillic, and Japanese, on a Cyrillic one.
    {"ru_RU.UTF-8", "CP1251", "\u041F\u0435\u0441\u043D\u044F \U0001F3B5.wav", "\u041F\u0435\u0441\u043D\u044F ??.wav",
     "\u65E5\u672C.wav", "open \u65E5\u672C.wav"},
};

// UTF-8 text in a code page that spells all of it.
std::string Encode(const std::string& utf8, const char* charset) {
  const iconv_t converter = iconv_open(charset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + charset);
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* to = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(converter, &in, &in_left, &to, &out_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("cannot spell " + utf8 + " in " + charset);
  out.resize(out.size() - out_left);
  return out;
}

// A name as Wine's console shows it on a terminal: it writes the two halves
// of a character beyond the first 65536 (an emoji) each on its own, and the
// terminal shows each as a replacement character, as it shows the name when
// the user types it.
std::string AsWineConsoleShows(const std::string& utf8) {
  std::string shown;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead >= 0xF0) {
      shown += "\uFFFD\uFFFD";
      at += 4;
    } else {
      shown += utf8[at];
      ++at;
    }
  }
  return shown;
}

std::map<std::string, std::string> LocaleEnv(const CodePage& page, std::map<std::string, std::string> env = {}) {
  env["LANG"] = page.locale;
  env["LC_ALL"] = page.locale;
  return env;
}

// Wine's MCI ends a waiting play once its last samples are with the sound
// server, and closing the device cuts off what the server still holds. How
// much that is depends on the machine: the 64-bit Wine has let the sink hear
// half of the two-second tone and more, the 32-bit one on a fast machine as
// little as 0.18 s of it. A tenth of a second of the tone shows that the
// file the name names opened and played.
constexpr double kHeardSeconds = 0.1;

class WineNames : public ::testing::TestWithParam<CodePage> {};

TEST_P(WineNames, ANameTheCodePageCannotSpellOpensAndPlaysEveryWayItIsGiven) {
  const CodePage& page = GetParam();
  TempDir dir;
  for (const char* name : {page.launch_name, page.typed_name}) {
    std::filesystem::copy_file(MediaFixtures::Get()["long.wav"], dir.path() / name);
  }
  PulseServer server;
  const auto env = LocaleEnv(page, server.ClientEnv());
  std::optional<SinkRecording> recording;

  {
    SCOPED_TRACE("on the command line, through a pipe");
    recording.emplace(server);
    ProcessOptions options;
    options.env = env;
    options.working_dir = dir.path().string();
    // The 32-bit Wine through qemu on a busy machine takes up to a minute to start.
    options.timeout = std::chrono::seconds(180);
    const auto result = RunOnWine(page.launch_name, {page.launch_name}, "play /w\nexit 5\n", options);
    // Through a pipe the name is written in the ANSI code page, with its
    // replacement for what that cannot spell.
    const std::string spelled = Encode(page.launch_spelled, page.charset);
    EXPECT_EQ(result.out, Crlf(Banner() + "[Command Line]Open : " + spelled + "\n>Play - " + spelled + "\n\n>"));
    EXPECT_EQ(result.exit_status, 5);
    RecordProperty("pipe", result.out);
    EXPECT_GE(SoundingSeconds(recording->Stop()), kHeardSeconds);
    recording.reset();
  }
  {
    SCOPED_TRACE("on the command line, at a console");
    recording.emplace(server);
    WineConsole console(dir.path(), env, {page.launch_name});
    const std::string name = AsWineConsoleShows(page.launch_name);
    ASSERT_TRUE(console.WaitForPrompt("[Command Line]Open : " + name + "\n>", std::chrono::seconds(120)))
        << console->Screen();
    console->Keys({"play /w", "Enter"});
    EXPECT_TRUE(console->WaitFor("Play - " + name, 1, std::chrono::seconds(60))) << console->Screen();
    console->Keys({"exit 6", "Enter"});
    EXPECT_TRUE(console->WaitFor("STATUS=6", 1, std::chrono::seconds(60))) << console->Screen();
    RecordProperty("console_command_line", console->Screen());
    EXPECT_EQ(TmuxSession::Count(console->Screen(), "MCI"), 0) << console->Screen();
    EXPECT_GE(SoundingSeconds(recording->Stop()), kHeardSeconds);
    recording.reset();
  }
  {
    SCOPED_TRACE("typed at a console");
    recording.emplace(server);
    WineConsole console(dir.path(), env);
    const std::string name = AsWineConsoleShows(page.typed_name);
    ASSERT_TRUE(console.WaitForPrompt(">", std::chrono::seconds(120))) << console->Screen();
    console->Keys({page.typed_line, "Enter", "play /w", "Enter"});
    EXPECT_TRUE(console->WaitFor("Play - " + name, 1, std::chrono::seconds(60))) << console->Screen();
    console->Keys({"exit 7", "Enter"});
    EXPECT_TRUE(console->WaitFor("STATUS=7", 1, std::chrono::seconds(60))) << console->Screen();
    RecordProperty("console_typed", console->Screen());
    EXPECT_EQ(TmuxSession::Count(console->Screen(), "MCI"), 0) << console->Screen();
    EXPECT_GE(SoundingSeconds(recording->Stop()), kHeardSeconds);
  }
}

INSTANTIATE_TEST_SUITE_P(CodePages, WineNames, ::testing::ValuesIn(kCodePages),
                         [](const ::testing::TestParamInfo<CodePage>& case_info) {
                           return std::string(case_info.param.charset);
                         });

// A name the code page spells (Japanese on a Japanese system) goes to the
// ANSI calls with the bytes it came in, given on the command line and on
// lines through a pipe, and is written back as those bytes. Wine's trace of
// the existence test shows the call and its bytes.
TEST(WineNamesAnsi, ANameTheCodePageSpellsTakesTheAnsiCallsByteForByte) {
  const CodePage& japanese = kCodePages[1];
  const std::string launch = "\u97F3\u697D.wav";
  const std::string piped = "\u65E5\u672C.wav";
  TempDir dir;
  for (const auto& name : {launch, piped}) {
    std::filesystem::copy_file(MediaFixtures::Get()["long.wav"], dir.path() / name);
  }
  PulseServer server;
  ProcessOptions options;
  options.env = LocaleEnv(japanese, server.ClientEnv());
  options.env["WINEDEBUG"] = "trace+path";
  options.working_dir = dir.path().string();
  options.timeout = std::chrono::seconds(180);
  options.expect_stderr = true;
  const std::string launch_bytes = Encode(launch, japanese.charset);
  const std::string piped_bytes = Encode(piped, japanese.charset);
  ASSERT_EQ(launch_bytes, "\x89\xB9\x8Ay.wav");
  ASSERT_EQ(piped_bytes, "\x93\xFA\x96{.wav");
  const auto result = RunOnWine("ANSI names", {launch},
                                "open " + piped_bytes + "\nopen \"" + piped_bytes + "\"\nplay /w\nexit 4\n", options);
  EXPECT_EQ(result.out,
            Crlf(Banner() + "[Command Line]Open : " + launch_bytes + "\n>>>Play - " + piped_bytes + "\n\n>"));
  EXPECT_EQ(result.exit_status, 4);
  RecordProperty("pipe", result.out);
  const std::string trace = result.err.substr(0, 8000);
  EXPECT_EQ(TmuxSession::Count(result.err, "PathFileExistsA \"\\x89\\xb9\\x8ay.wav\""), 1) << trace;
  EXPECT_EQ(TmuxSession::Count(result.err, "PathFileExistsA \"\\x93\\xfa\\x96{.wav\""), 2) << trace;
  // Neither name went to a wide call.
  for (const char* wide : {"\\97f3", "\\65e5"}) EXPECT_EQ(result.err.find(wide), std::string::npos) << trace;
}

}  // namespace
}  // namespace velmora::test
