/*
 * Sends user text through Put and fixed text around it, so that each meets only its own converter;
 * lines end in EmptyLine, which flushes.
 */
#include "console/output.h"

namespace velmora::console {

void Output::Put(std::string_view bytes) {
  if (user_converter_) {
    const std::string converted = user_converter_(bytes);
    sink_.Write(converted);
    return;
  }
  sink_.Write(bytes);
}

void Output::Line(std::string_view bytes) {
  Put(bytes);
  EmptyLine();
}

void Output::Line(std::string_view first, std::string_view second) {
  Put(first);
  Line(second);
}

void Output::FixedLine(std::string_view first, std::string_view second) {
  std::string text(first);
  text += second;
  // The pieces are joined first, so the converter sees one whole text.
  if (converter_) text = converter_(text);
  sink_.Write(text);
  EmptyLine();
}

void Output::EmptyLine() {
  sink_.Write("\n");
  sink_.Flush();
}

void Output::Write(std::string_view bytes) { Put(bytes); }

}  // namespace velmora::console
