#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "console/byte_sink.h"
#include "console/input_line.h"
#include "console/line_source.h"

namespace velmora::console {

// The console's bytes through C++ streams, for the Windows program and for
// tests. (The Linux program does without C++ streams, whose locales cost it
// more memory than everything else it links in.)
class OstreamSink final : public ByteSink {
 public:
  explicit OstreamSink(std::ostream& stream) : stream_(stream) {}
  void Write(std::string_view bytes) override {
    stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void Flush() override { stream_.flush(); }

 private:
  std::ostream& stream_;
};

class IstreamLineSource final : public LineSource {
 public:
  explicit IstreamLineSource(std::istream& stream) : stream_(stream) {}
  std::optional<std::string> ReadLine() override {
    std::string bytes;
    if (!std::getline(stream_, bytes)) return std::nullopt;
    if (!stream_.eof()) bytes.push_back('\n');
    return InputLine(bytes);
  }

 private:
  std::istream& stream_;
};

}  // namespace velmora::console
