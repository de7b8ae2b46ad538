// Win32 error codes (GetLastError) as the errno values that OsError carries, so that the
// engines test one kind of code on every platform.
#pragma once

#include "platform/error.h"

namespace zk::platform {

// The errno value for a Win32 error code; EIO for codes without a closer match.
int ErrnoFromWin32(unsigned long error);

// The error of the Win32 call that just failed (GetLastError now), named op.
OsError LastWin32Error(const char* op);

}  // namespace zk::platform
