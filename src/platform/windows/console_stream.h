#pragma once

#include <windows.h>

#include <streambuf>
#include <string>

namespace velmora::windows {

// A stream buffer that shows UTF-8 text on a console through WriteConsoleW,
// so that it reads right whatever the console's code page. What it holds is
// written when the stream is flushed; a character cut by a flush waits for
// its other bytes.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}
  ~ConsoleBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  HANDLE console_;
  std::string pending_;
};

}  // namespace velmora::windows
