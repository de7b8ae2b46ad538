// Path checks and link queries for the Win32 file code.
#include "platform/win32/win_path.h"

#include "platform/win32/win_api.h"
#include "platform/win32/win_error.h"

namespace zk::platform::win32 {
namespace {

constexpr std::size_t kMaxComponent = 255;
constexpr std::size_t kMaxLongPath = 32767;
// Below this length every plain call takes a path (CreateDirectoryW stops at MAX_PATH - 12).
constexpr std::size_t kMaxPlainPath = MAX_PATH - 12;
constexpr std::u16string_view kLongPrefix = u"\\\\?\\";

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

}  // namespace

Result<std::wstring> WidePath(std::u16string_view path) {
  if (path.empty()) return OsError{ENOENT, "path"};
  if (path.find(u'\0') != std::u16string_view::npos) return OsError{EINVAL, "path"};
  if (path.size() >= kMaxLongPath) return OsError{ENAMETOOLONG, "path"};
  std::size_t run = 0;
  for (char16_t c : path) {
    run = IsWinSeparator(c) ? 0 : run + 1;
    if (run > kMaxComponent) return OsError{ENAMETOOLONG, "path"};
  }
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::wstring wide(reinterpret_cast<const wchar_t*>(path.data()), path.size());
  if (path.substr(0, kLongPrefix.size()) == kLongPrefix) return wide;
  // Short absolute paths go as they are; anything else is made whole first, and a path that
  // is whole beyond the plain calls' limit takes the long form.
  const bool absolute = (path.size() >= 3 && path[1] == u':' && IsWinSeparator(path[2])) ||
                        (path.size() >= 2 && IsWinSeparator(path[0]) && IsWinSeparator(path[1]));
  if (absolute && path.size() < kMaxPlainPath) return wide;
  DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return LastWin32Error("path");
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return got == 0 ? LastWin32Error("path") : OsError{ENAMETOOLONG, "path"};
  full.resize(got);
  if (full.size() < kMaxPlainPath) return wide;
  // Device paths ("\\.\CON") are left to the plain calls, which refuse what they cannot take.
  if (full.compare(0, 4, L"\\\\.\\") == 0 || full.compare(0, 4, L"\\\\?\\") == 0) return wide;
  std::wstring verbatim =
      full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  if (verbatim.size() >= kMaxLongPath) return OsError{ENAMETOOLONG, "path"};
  return verbatim;
}

bool IsDosDeviceName(std::u16string_view name) {
  // The device part ends at the first full stop or colon; trailing spaces do not count.
  std::size_t end = name.find_first_of(u".:");
  std::u16string_view stem = name.substr(0, end);
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  std::u16string upper;
  for (char16_t c : stem) upper += Upper(c);
  for (std::u16string_view d : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (upper == d) return true;
  if (upper.size() == 4 && (upper.compare(0, 3, u"COM") == 0 || upper.compare(0, 3, u"LPT") == 0)) {
    const char16_t digit = upper[3];
    // The superscript digits count as well.
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
  }
  return false;
}

bool IsLinkTag(uint32_t tag) { return tag == 0 || (tag & 0x20000000u) != 0; }

Result<PathInfo> QueryPath(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastWin32Error("stat");
  PathInfo info{attributes, false};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // The search record carries the reparse tag; a link that cannot be looked at again is
    // taken for a link.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    uint32_t tag = 0;
    if (search != INVALID_HANDLE_VALUE) {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) tag = found.dwReserved0;
      FindClose(search);
    }
    info.is_link = IsLinkTag(tag);
  }
  return info;
}

uint32_t ReportedAttributes(uint32_t native, bool is_link) {
  return is_link ? native & ~static_cast<uint32_t>(FILE_ATTRIBUTE_DIRECTORY) : native;
}

}  // namespace zk::platform::win32
