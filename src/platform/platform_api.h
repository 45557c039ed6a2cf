#pragma once

// The two system services the player is built on, under the names and
// signatures Windows gives them. On Windows they come from WINMM and SHLWAPI;
// elsewhere the platform folder supplies them. The player reaches them
// through velmora::platform, where the Windows program routes a text that
// carries a name its ANSI code page cannot spell to the wide call.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the others need what it declares.
#include <windows.h>

#include <mmsystem.h>
#include <shlwapi.h>
#else
#include <cstdint>

using MCIERROR = std::uint32_t;
using HWND = void*;
using BOOL = int;
using UINT = unsigned int;

extern "C" {
// Sends one command text to the media device. 0 is success; on success a
// command with a reply writes it, zero-terminated, into reply (at most
// reply_size bytes including the terminator).
MCIERROR mciSendStringA(const char* command, char* reply, UINT reply_size, HWND callback);

// 1 when a file or a folder exists at the path, else 0.
BOOL PathFileExistsA(const char* path);
}
#endif

namespace velmora::platform {

#ifdef _WIN32
// mciSendStringA and PathFileExistsA, except for a name that was given in
// characters the ANSI code page cannot spell (src/platform/windows/wide_names.h).
MCIERROR SendMediaString(const char* command, char* reply, UINT reply_size, HWND callback);
BOOL FileExists(const char* path);
#else
inline MCIERROR SendMediaString(const char* command, char* reply, UINT reply_size, HWND callback) {
  return mciSendStringA(command, reply, reply_size, callback);
}
inline BOOL FileExists(const char* path) { return PathFileExistsA(path); }
#endif

}  // namespace velmora::platform
