// mciSendStringA on Linux: the command texts go to our own media device.
#include <algorithm>
#include <cstring>
#include <string>

#include "mci/alias_table.h"
#include "mci/run_command.h"
#include "platform/platform_api.h"
#include "process/quiet_libraries.h"

extern "C" MCIERROR mciSendStringA(const char* command, char* reply, UINT reply_size, HWND) {
  // Devices live until closed; whatever is still open at exit is closed then.
  // Commands come from one thread only: the one that runs the command loop.
  static velmora::mci::AliasTable devices;
  velmora::process::QuietLibraries();
  if (command == nullptr) return velmora::mci::kUnrecognizedCommand;
  std::string text;
  const auto result = velmora::mci::RunCommand(devices, command, text);
  if (reply != nullptr && reply_size > 0) {
    const auto length = std::min<std::size_t>(text.size(), reply_size - 1);
    std::memcpy(reply, text.data(), length);
    reply[length] = '\0';
  }
  return result;
}
