// Paths and link checks shared by the Win32 file code. Paths reach the wide-character Win32
// calls as they are (UTF-16 both sides), except those too long for the plain calls, which
// are made whole (as the calls would: the current folder, "..", trailing dots) and given the
// long form "\\?\". Nothing is ever cut: a NUL inside, a path of 32767 characters or more
// or a component longer than 255 characters is refused whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zk::platform::win32 {

// The path as the W calls take it (NUL-terminated); ENOENT for an empty path, EINVAL for one
// that holds a NUL, ENAMETOOLONG beyond the limits above.
Result<std::wstring> WidePath(std::u16string_view path);

// True for a separator the Win32 calls accept ('\' and '/').
inline constexpr bool IsWinSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// True when name (one component) is one of the DOS device names (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$, CONOUT$), with or without an extension or trailing spaces and dots: such a
// name opens the device in every folder.
bool IsDosDeviceName(std::u16string_view name);

// True when a reparse point with this tag stands for another path (symbolic links,
// junctions, other name surrogates). Tag 0 (the OS did not say) counts as a link too.
bool IsLinkTag(uint32_t tag);

// What one path is, without following a final link.
struct PathInfo {
  uint32_t attributes = 0;  // the native attribute word
  bool is_link = false;     // a reparse point that stands for another path
};
// The attribute word and link state of path; the Win32 error when it cannot be examined.
Result<PathInfo> QueryPath(const std::wstring& path);

// The attribute word the seam reports: the native one, without the folder bit on a link, so
// that a walk that recurses into folders never leaves its tree through one.
uint32_t ReportedAttributes(uint32_t native, bool is_link);

}  // namespace zk::platform::win32
