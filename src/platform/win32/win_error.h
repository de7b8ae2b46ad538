// Win32 error codes as the errno values the rest of the engine compares (OsError::code), for
// every Win32 file of the platform layer. GetLastError codes never leave the platform layer.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace zk::platform::win32 {

// The errno value that stands for a Win32 error code (a GetLastError value); EIO for a code
// with no closer match, so a failure never reads as success (code 0).
int ErrnoFromWin32Error(uint32_t error);

// The error of a Win32 call that failed with error, named op.
inline OsError Win32Error(uint32_t error, const char* op) { return OsError{ErrnoFromWin32Error(error), op}; }

// The error of the Win32 call that just failed (GetLastError now), named op.
OsError LastWin32Error(const char* op);

}  // namespace zk::platform::win32

namespace zk::platform {

// The same under the names the system files of the platform layer use.
inline int ErrnoFromWin32(unsigned long error) {
  return win32::ErrnoFromWin32Error(static_cast<uint32_t>(error));
}
using win32::LastWin32Error;

}  // namespace zk::platform
