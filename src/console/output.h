#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/byte_sink.h"

namespace velmora::console {

// Everything the player prints goes through here. A printed line is its
// bytes, a newline and a flush; nothing checks whether the write worked.
class Output {
 public:
  explicit Output(ByteSink& sink) : sink_(sink) {}

  // Bytes that reach the user as they are, followed by a newline and a flush.
  void Line(std::string_view bytes);
  // Several pieces printed as one line.
  void Line(std::string_view first, std::string_view second);
  // One of the player's own fixed texts (code page 932), as a line; the two
  // pieces are printed back to back.
  void FixedLine(std::string_view first, std::string_view second = {});
  // A newline and a flush.
  void EmptyLine();
  // Flushes what was written without a flush.
  void Flush() { sink_.Flush(); }

  // Fixed texts pass through this on their way out, where set (to show them
  // in the terminal's own character set). Bytes from the user never do.
  using Converter = std::function<std::string(std::string_view)>;
  void SetFixedTextConverter(Converter converter) { converter_ = std::move(converter); }
  // Everything else (media names, the banner, the prompt) passes through this,
  // where set: a console that takes text in another character set than the
  // one the user's bytes came in.
  void SetUserTextConverter(Converter converter) { user_converter_ = std::move(converter); }
  // Bytes with neither newline nor flush (the prompt, the open error).
  void Write(std::string_view bytes);

 private:
  ByteSink& sink_;
  void Put(std::string_view bytes);

  Converter converter_;
  Converter user_converter_;
};

}  // namespace velmora::console
