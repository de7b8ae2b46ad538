// Text conversions and path text helpers. Inside the engine paths and captions are UTF-16;
// the OS sees UTF-8 on POSIX and UTF-16 on Win32, and passwords are bytes in the ANSI code
// page (setting `ansi-codepage`, default 932). Every conversion reports an invalid or
// unmappable sequence as an error (EILSEQ, operation "iconv", "utf8", "WideCharToMultiByte"
// or "MultiByteToWideChar"); nothing is dropped or replaced (no best-fit look-alikes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zk::platform {

// The separator of path components on this platform ('/' on POSIX, '\' on Win32), the one
// the engine writes. Win32 also takes '/' between components, so IsPathSeparator accepts
// both there.
#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

// The ANSI code page used when no setting is given.
inline constexpr uint32_t kDefaultAnsiCodePage = 932;
// The number that stands for the system's ANSI code page on Win32 (CP_ACP).
inline constexpr uint32_t kSystemAnsiCodePage = 0;

// UTF-16 <-> UTF-8. A lone or misordered surrogate, or a malformed, overlong or surrogate
// UTF-8 sequence, is an error.
Result<std::string> Utf16ToUtf8(std::u16string_view text);
Result<std::u16string> Utf8ToUtf16(std::string_view text);
// UTF-16 -> UTF-8 for showing text: a lone surrogate becomes U+FFFD instead of an error.
std::string Utf16ToUtf8Replacing(std::u16string_view text);

// The ANSI code page in force: the setting `ansi-codepage` (decimal or 0x hexadecimal,
// 1 ... 65535), else 932; a value that is no code page number counts as unset. On Win32 the
// value 0 or "acp" selects the system's ANSI code page (CP_ACP, returned as 0); POSIX has no
// such code page and treats them as no code page number.
uint32_t AnsiCodePage();
// The same, for callers that report a bad value: nothing, with a message naming the value
// and where it was set in *error (may be null), when the setting holds no code page number.
std::optional<uint32_t> CheckedAnsiCodePage(std::string* error);
// The iconv name of a Windows code page: 932 -> "CP932", 1252 -> "CP1252", 65001 -> "UTF-8",
// n -> "CP<n>".
std::string IconvNameForCodePage(uint32_t code_page);

// UTF-16 <-> a Windows code page (iconv on POSIX, the Win32 conversions without best fit on
// Win32; 65001 by the UTF-8 functions above on both). A character the code page lacks, or
// bytes that are not valid in it, give EILSEQ; an unknown code page gives EINVAL.
Result<std::string> Utf16ToCodePage(std::u16string_view text, uint32_t code_page);
Result<std::u16string> CodePageToUtf16(std::string_view bytes, uint32_t code_page);

// The same for the ANSI code page in force.
Result<std::string> Utf16ToAnsi(std::u16string_view text);
Result<std::u16string> AnsiToUtf16(std::string_view bytes);

// True for a path separator of this platform.
#ifdef _WIN32
inline constexpr bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
#else
inline constexpr bool IsPathSeparator(char16_t c) { return c == kPathSeparator; }
#endif

// Whether path names its place without the current folder: it starts at the root, or on
// Win32 also with a drive letter, a colon and a separator ("C:\...").
inline bool IsAbsolutePath(std::u16string_view path) {
  if (!path.empty() && IsPathSeparator(path[0])) return true;
#ifdef _WIN32
  return path.size() >= 3 && path[1] == u':' && IsPathSeparator(path[2]) &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
#else
  return false;
#endif
}

// Index of the last separator in path, or npos.
std::size_t LastSeparator(std::u16string_view path);
// Index of the first separator in path at or after from, or npos.
std::size_t NextSeparator(std::u16string_view path, std::size_t from = 0);
// The path up to and including its last separator; empty when it has none.
std::u16string_view UpToLastSeparator(std::u16string_view path);
// What follows the last separator (the whole path when it has none).
std::u16string_view AfterLastSeparator(std::u16string_view path);
// Index of the last full stop in the path's last component, or npos.
std::size_t LastFullStop(std::u16string_view path);
// folder + separator + name, with exactly one separator between them (none added when
// folder is empty).
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);
// Whether two path texts name the same entry as this platform's file systems compare names:
// exact comparison on POSIX (names are case-sensitive), case-insensitive on Win32 (where
// '/' and '\' also compare equal).
bool SamePathText(std::u16string_view a, std::u16string_view b);

}  // namespace zk::platform
