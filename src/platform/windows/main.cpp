// The Windows program's entry point. Through pipes and files the player
// reads and writes bytes: its own texts in code page 932, lines ending in
// CR LF. At a console it shows every text as what it says, whatever the
// console's code pages, and reads typed lines as they were typed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "code_pages.h"
#include "player/run_player.h"
#include "console/iostream_adapters.h"
#include "console/line_reader.h"
#include "console/output.h"
#include "console_line_reader.h"
#include "console_stream.h"

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

std::string Cp932ToUtf8(std::string_view text) {
  return velmora::windows::FromWide(velmora::windows::ToWide(text, 932), CP_UTF8);
}

// Names from the command line and typed names are in the ANSI code page.
std::string AnsiToUtf8(std::string_view text) {
  return velmora::windows::FromWide(velmora::windows::ToWide(text, CP_ACP), CP_UTF8);
}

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
  std::unique_ptr<velmora::console::LineReader> reader;
  if (console_input) {
    reader = std::make_unique<velmora::windows::ConsoleLineReader>(input, out);
  } else {
    reader = std::make_unique<velmora::console::StreamLineReader>(standard_input, out);
  }
  const int status = velmora::player::RunPlayer(argc >= 2 ? argv[1] : nullptr, *reader, out);
  out.Flush();
  return status;
}
