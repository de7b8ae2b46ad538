// windows.h for the Win32 file code, without the macros that carry the names of the seam's
// own functions (DeleteFile, MoveFile, GetFileAttributes, ...), so that those names mean the
// engine's functions and the W calls are written out in full.
#pragma once

#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef GetCurrentDirectory
#undef GetFileAttributes
#undef GetFreeSpace
#undef MoveFile
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef SetFileAttributes
