/*
 * Turns the playback commands into MCI command strings and reports how they went, taking any
 * non-zero result from Send as failure. Nothing is remembered here between commands, so PLAY asks
 * the device for length and position each time. Where a command takes argument text, the help
 * switch is tested first and replaces the command's message.
 */
#include "media/playback_commands.h"

#include "console/decimal.h"
#include "console/input_line.h"
#include "help/help_blocks.h"
#include "media/mci_text.h"

namespace velmora::media {
namespace {

// A message line and the empty line that follows every message.
void Report(console::Output& out, std::string_view first, std::string_view second = {}) {
  out.Line(first, second);
  out.EmptyLine();
}

}  // namespace

void RunPlay(std::string_view argument_text, std::string_view media_name, console::Output& out, WaitWatch* watch) {
  if (console::HasHelpSwitch(argument_text)) {
    help::PrintPlayHelp(out);
    return;
  }
  Reply length{};
  Reply position{};
  Query(kStatusLength, length);
  Query(kStatusPosition, position);
  // Compared as numbers: position 5000 of length 5000 rewinds first, while 4999 plays on from
  // there.
  if (console::ParseDecimal(position.data()) == console::ParseDecimal(length.data())) Send(kSeekToZero);

  const bool wait = console::HasWaitSwitch(argument_text);
  if (wait && watch != nullptr) watch->Begin(media_name);
  const auto result = Send(wait ? kPlayAndWait : kPlay);
  // Runs before the result is looked at, so a failed play also ends the watch, and its display is
  // gone before the message prints.
  if (wait && watch != nullptr) watch->End();
  if (result != 0) {
    Report(out, "MCI ERROR !:Play");
  } else {
    Report(out, "Play - ", media_name);
  }
}

void RunSplay(console::Output& out) {
  if (Send(kPlay) != 0) Report(out, "MCI ERROR !:sPlay");
}

void RunStop(std::string_view argument_text, console::Output& out) {
  if (console::HasHelpSwitch(argument_text)) {
    help::PrintStopHelp(out);
  } else if (Send(kStop) != 0) {
    Report(out, "MCI ERROR !:Stop");
  } else {
    Report(out, "Stop");
  }
  Send(kSeekToStart);
}

void RunPause(std::string_view argument_text, console::Output& out) {
  if (console::HasHelpSwitch(argument_text)) {
    help::PrintPauseHelp(out);
    return;
  }
  if (Send(kPause) != 0) {
    Report(out, "MCI ERROR !:Pause");
  } else {
    Report(out, "Pause");
  }
}

}  // namespace velmora::media
