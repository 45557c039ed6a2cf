#include "console/output.h"

namespace velmora::console {

void Output::Put(std::string_view bytes) {
  if (user_converter_) {
    const std::string converted = user_converter_(bytes);
    stream_.write(converted.data(), static_cast<std::streamsize>(converted.size()));
    return;
  }
  stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
  if (converter_) text = converter_(text);
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
  EmptyLine();
}

void Output::EmptyLine() {
  stream_.put('\n');
  stream_.flush();
}

void Output::Write(std::string_view bytes) { Put(bytes); }

}  // namespace velmora::console
