// The Windows headers of the Win32 platform files, in the order they need (windows.h first),
// without the macros that would rename functions of the seam (platform/file.h declares
// DeleteFile, MoveFile, GetFreeSpace, ... of its own). Include it in place of windows.h; the
// system functions stay reachable by their W names (DeleteFileW, ...).
#pragma once

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on

#undef CreateDirectory
#undef DeleteFile
#undef GetCurrentDirectory
#undef GetFileAttributes
#undef GetFreeSpace
#undef MoveFile
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef SetFileAttributes
