/*
 * Prompts before every read, even the one that finds input ended.
 */
#include "console/line_reader.h"

namespace velmora::console {

std::optional<std::string> StreamLineReader::Read() {
  out_.Write(">");
  out_.Flush();
  return in_.ReadLine();
}

}  // namespace velmora::console
