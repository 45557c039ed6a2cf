#pragma once

#include <memory>

#include "console/line_reader.h"
#include "console/output.h"

namespace velmora::terminal {

// A line editor for the terminal, through libedit in the line editor module
// (velmora-terminal.so), loaded on first use. It flushes `out` before each
// prompt. Nothing when the module is missing.
std::unique_ptr<console::LineReader> MakeEditorLineReader(console::Output& out);

}  // namespace velmora::terminal
