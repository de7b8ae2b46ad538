// The Windows headers of the Win32 system files, in the order they need: win_api.h (windows.h
// without the macros that would rename functions of the seam) first, then the headers that
// build on it.
#pragma once

// clang-format off
#include "platform/win32/win_api.h"
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on
