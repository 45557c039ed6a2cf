/*
 * Drives one run of the player from banner to exit status. A loop takes one line at a time, splits
 * it into a command word and its arguments, and hands the arguments to the matching command. The
 * open calls and PLAY share one name string, which lives as long as the run.
 */
#include "player/run_player.h"

#include <string>

#include "console/decimal.h"
#include "console/input_line.h"
#include "help/help_blocks.h"
#include "media/mci_text.h"
#include "media/open_command.h"
#include "media/playback_commands.h"

namespace velmora::player {
namespace {

using console::Output;

void PrintBanner(Output& out) {
  out.Line("Velmora ver.1.00[build:0100]");
  out.Line("Copyright (C) 2026 The Velmora developers");
  out.EmptyLine();
}

// Both ways out of the loop return through here, so the close command goes out even when nothing
// was ever opened.
std::int32_t Shutdown(std::string_view argument_text) {
  media::Send(media::kClose);
  return console::ParseDecimal(argument_text);
}

}  // namespace

std::int32_t RunPlayer(const char* launch_argument, console::LineReader& reader, Output& out, media::WaitWatch* watch) {
  std::string media_name;
  PrintBanner(out);
  if (launch_argument != nullptr) media::RunLaunchOpen(launch_argument, media_name, out);

  while (true) {
    const auto input_line = reader.Read();
    // Once input has ended the run ends as a plain EXIT would.
    if (!input_line) return Shutdown({});

    const console::SplitLine line = console::Split(*input_line);
    const std::string& word = line.command_word;
    const std::string& args = line.argument_text;
    if (word == "exit" || word == "quit") {
      // With a help switch the run goes on: "exit /?" prints its help and the loop reads the next
      // line, with nothing closed.
      if (!console::HasHelpSwitch(args)) return Shutdown(args);
      help::PrintExitHelp(out);
    } else if (word == "open") {
      media::RunOpen(args, media_name, out);
    } else if (word == "play") {
      media::RunPlay(args, media_name, out, watch);
    } else if (word == "splay") {
      media::RunSplay(out);
    } else if (word == "stop") {
      media::RunStop(args, out);
    } else if (word == "pause") {
      media::RunPause(args, out);
    } else if (word == "help") {
      help::PrintCommandListing(out);
    }
    // Any other word, the empty one included, is ignored.
  }
}

}  // namespace velmora::player
