#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace velmora::audio {

// Copies a reason given in plain words into a module's C buffer,
// zero-terminated and cut short where it does not fit.
inline void WriteReason(const std::string& reason, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t length = reason.size() < size - 1 ? reason.size() : size - 1;
  std::memcpy(buffer, reason.data(), length);
  buffer[length] = '\0';
}

}  // namespace velmora::audio
