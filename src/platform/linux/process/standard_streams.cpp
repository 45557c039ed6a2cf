#include "process/standard_streams.h"

#include <stdio.h>
#include <stdlib.h>

#include "console/input_line.h"

namespace velmora::process {

void StandardOutput::Write(std::string_view bytes) {
  // An empty view may have no bytes at all to point to, which fwrite must not get.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void StandardOutput::Flush() { fflush(stdout); }

StandardInput::~StandardInput() { free(buffer_); }

// A line of any length, NUL bytes and all.
std::optional<std::string> StandardInput::ReadLine() {
  const ssize_t got = getline(&buffer_, &size_, stdin);
  if (got <= 0) return std::nullopt;
  return console::InputLine(std::string_view(buffer_, static_cast<std::size_t>(got)));
}

}  // namespace velmora::process
