/*
 * Prints the help texts as blocks through the output's fixed-text path. Each function hands
 * PrintBlock a list in display order, where kEmpty marks an empty line. A closing kEmpty sets the
 * block apart from whatever is printed next.
 */
#include "help/help_blocks.h"

#include <initializer_list>
#include <string_view>

#include "help/texts.h"

namespace velmora::help {
namespace {

// An empty view stands for an empty line.
constexpr std::string_view kEmpty{};

// Every entry becomes a line of its own with its own flush, so a text made of several pieces
// cannot go through here.
void PrintBlock(console::Output& out, std::initializer_list<std::string_view> lines) {
  for (const auto line : lines) {
    if (line.empty()) {
      out.EmptyLine();
    } else {
      out.FixedLine(line);
    }
  }
}

}  // namespace

void PrintCommandListing(console::Output& out) {
  PrintBlock(out, {text::kListingTitle, text::kListingOpen, text::kListingPlay, text::kListingPause, text::kListingStop,
                   text::kListingExit, kEmpty, text::kListingHint});
}

void PrintExitHelp(console::Output& out) {
  PrintBlock(out, {text::kExitSummary, kEmpty, text::kExitSyntax, kEmpty});
  // Two pieces of one line: as list entries they would print as two lines, so this line and the
  // closing empty one follow the block separately.
  out.FixedLine(text::kExitCodeMeaning, text::kExitCodeUse);
  out.EmptyLine();
}

void PrintOpenHelp(console::Output& out) {
  PrintBlock(out, {text::kOpenSummary, kEmpty, text::kOpenSyntax, kEmpty, text::kOpenPathParam, kEmpty,
                   text::kOpenDialogSwitch, kEmpty});
}

void PrintPlayHelp(console::Output& out) {
  PrintBlock(out, {text::kPlaySummary, kEmpty, text::kPlaySyntax, kEmpty, text::kPlayWaitSwitch,
                   text::kPlayRepeatSwitch, kEmpty, text::kPlayNeedsOpen, kEmpty});
}

void PrintStopHelp(console::Output& out) {
  PrintBlock(out,
             {text::kStopSummary, kEmpty, text::kStopSyntax, kEmpty, text::kStopNextStart, text::kSeePlayHelp, kEmpty});
}

void PrintPauseHelp(console::Output& out) {
  PrintBlock(out, {text::kPauseSummary, kEmpty, text::kPauseSyntax, kEmpty, text::kPausePosition, text::kPauseResume,
                   text::kSeePlayHelp, kEmpty});
}

}  // namespace velmora::help
