// The Windows program's entry point. Through pipes and files the player
// reads and writes bytes: its own texts in code page 932, lines ending in
// CR LF. At a console it shows every text as what it says, whatever the
// console's code pages, and reads typed lines as they were typed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose macros it needs.
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "code_pages.h"
#include "console/iostream_adapters.h"
#include "console/line_reader.h"
#include "console/output.h"
#include "console_line_reader.h"
#include "console_stream.h"
#include "player/run_player.h"
#include "wide_names.h"

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

std::string Cp932ToUtf8(std::string_view text) {
  return velmora::windows::FromWide(velmora::windows::ToWide(text, 932), CP_UTF8);
}

// Names from the command line and typed names are in the ANSI code page, but
// for one that was opened with characters it cannot spell: that one shows as
// it was given.
std::string AnsiToUtf8(std::string_view text) {
  if (const auto name = velmora::windows::Names().OpenedName(text)) {
    return velmora::windows::FromWide(*name, CP_UTF8);
  }
  return velmora::windows::FromWide(velmora::windows::ToWide(text, CP_ACP), CP_UTF8);
}

// The launch argument as the command line holds it, beside the bytes the C
// runtime made of it.
void TakeLaunchArgument(const char* bytes) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return;
  if (count >= 2) velmora::windows::Names().TakeArgument(bytes, arguments[1]);
  LocalFree(arguments);
}

// Lines through a pipe or from a file are bytes in the ANSI code page as
// they come; once one is read, the launch argument is done with.
class PipedLineReader final : public velmora::console::LineReader {
 public:
  explicit PipedLineReader(velmora::console::LineReader& bytes) : bytes_(bytes) {}
  std::optional<std::string> Read() override {
    velmora::windows::Names().Forget();
    return bytes_.Read();
  }

 private:
  velmora::console::LineReader& bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const bool console_input = IsConsole(input);
  const bool console_output = IsConsole(output);
  // Piped lines are read as bytes: the line reader drops the one carriage
  // return before a line feed, as on every platform, and text mode would
  // drop another.
  if (!console_input) _setmode(_fileno(stdin), _O_BINARY);

  velmora::windows::ConsoleBuffer console_buffer(output);
  std::ostream console_stream(&console_buffer);
  velmora::console::OstreamSink sink(console_output ? console_stream : std::cout);
  velmora::console::IstreamLineSource standard_input(std::cin);
  velmora::console::Output out(sink);
  if (console_output) {
    out.SetFixedTextConverter(Cp932ToUtf8);
    out.SetUserTextConverter(AnsiToUtf8);
  }
  velmora::console::StreamLineReader stream_reader(standard_input, out);
  std::unique_ptr<velmora::console::LineReader> reader;
  if (console_input) {
    reader = std::make_unique<velmora::windows::ConsoleLineReader>(input, out);
  } else {
    reader = std::make_unique<PipedLineReader>(stream_reader);
  }
  if (argc >= 2) TakeLaunchArgument(argv[1]);
  const int status = velmora::player::RunPlayer(argc >= 2 ? argv[1] : nullptr, *reader, out);
  out.Flush();
  return status;
}
