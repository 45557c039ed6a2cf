/*
 * Builds the open command and passes command texts to platform::SendMediaString, with or without a
 * reply buffer.
 */
#include "media/mci_text.h"

#include "platform/platform_api.h"

namespace velmora::media {

std::string OpenCommandText(std::string_view path) {
  std::string text = "open \"";
  text += path;
  text += "\" alias music";
  return text;
}

std::uint32_t Send(std::string_view command) {
  const std::string text(command);
  return platform::SendMediaString(text.c_str(), nullptr, 0, nullptr);
}

std::uint32_t Query(std::string_view command, Reply& reply) {
  const std::string text(command);
  reply.fill('\0');
  const auto result = platform::SendMediaString(text.c_str(), reply.data(), static_cast<UINT>(reply.size()), nullptr);
  // The last byte is NUL even after a reply that fills the buffer, so it reads as a C string.
  reply.back() = '\0';
  return result;
}

}  // namespace velmora::media
