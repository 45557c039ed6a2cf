#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// A whole run through pipes that needs no media: what is typed, every byte
// printed after the banner, and the status the player returns.
struct Session {
  const char* name;
  std::string input;
  std::string output;      // after the banner
  std::int32_t exit_code;  // as the player returns it
};

// The sessions every build of the player goes through.
std::vector<Session> Sessions();

// What the parent process sees of a 32-bit exit code: its low byte on Linux.
// Wine hands on the low byte too, but 1 where that byte alone would read as
// success.
int SeenStatus(std::int32_t exit_code);

}  // namespace velmora::test
