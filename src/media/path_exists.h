#pragma once

#include <string>

namespace velmora::media {

// True only when the platform's existence test answers exactly 1.
bool PathExists(const std::string& path);

}  // namespace velmora::media
