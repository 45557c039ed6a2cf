/*
 * Answers 1 for whatever stat can reach, directories included, otherwise 0.
 */
#include <sys/stat.h>

#include "platform/platform_api.h"

extern "C" BOOL PathFileExistsA(const char* path) {
  struct stat info {};
  return path != nullptr && ::stat(path, &info) == 0 ? 1 : 0;
}
