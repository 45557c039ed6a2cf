#include "media/path_exists.h"

#include "platform/platform_api.h"

namespace velmora::media {

bool PathExists(const std::string& path) {
  // A NUL byte would cut the path short and test another one.
  if (path.find('\0') != std::string::npos) return false;
  return platform::FileExists(path.c_str()) == 1;
}

}  // namespace velmora::media
