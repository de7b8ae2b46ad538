// Folder listing with FindFirstFileW / FindNextFileW. The search records already carry the
// attribute word, size, times and reparse tag of each entry, so nothing is looked up again.
#include "platform/dir.h"

#include "platform/win32/win_api.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_path.h"

namespace zk::platform {

struct DirListing::State {
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW pending{};  // the record FindFirstFileW returned, not yet handed out
  bool has_pending = false;
  OsError error{};
  ~State() {
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
};

DirListing::DirListing() = default;
DirListing::DirListing(DirListing&&) noexcept = default;
DirListing& DirListing::operator=(DirListing&&) noexcept = default;
DirListing::~DirListing() = default;

namespace {

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

struct Pin {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Pin() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

Result<DirListing> DirListing::Open(std::u16string_view folder, Links links) {
  auto wide = win32::WidePath(folder);
  if (!wide) return wide.error();
  // With kRefuse the folder itself is held open (the link itself, were it one) without
  // delete sharing while the search starts, so that it cannot be renamed or swapped for a
  // link between the check and the search, which then lists the folder it opened.
  Pin pin;
  if (links == Links::kRefuse) {
    pin.h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (pin.h == INVALID_HANDLE_VALUE) return win32::LastWin32Error("opendir");
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(pin.h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::IsLinkTag(tag.ReparseTag))
      return OsError{ENOTDIR, "opendir"};
  }
  auto info = win32::QueryPath(*wide);
  if (!info) return info.error();
  if (!(info->attributes & FILE_ATTRIBUTE_DIRECTORY)) return OsError{ENOTDIR, "opendir"};
  if (info->is_link && links == Links::kRefuse) return OsError{ENOTDIR, "opendir"};
  std::wstring pattern = *wide;
  if (!win32::IsWinSeparator(static_cast<char16_t>(pattern.back()))) pattern += L'\\';
  pattern += L'*';
  if (pattern.size() >= MAX_PATH && pattern.compare(0, 4, L"\\\\?\\") != 0)
    return OsError{ENAMETOOLONG, "opendir"};
  DirListing listing;
  listing.s_ = std::make_unique<State>();
  State& s = *listing.s_;
  s.search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &s.pending, FindExSearchNameMatch, nullptr, 0);
  if (s.search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // An empty folder (a root has no "." either) gives "not found".
    if (error != ERROR_FILE_NOT_FOUND) return win32::Win32Error(error, "opendir");
  } else {
    s.has_pending = true;
  }
  return listing;
}

bool DirListing::Next(DirEntry& out) {
  if (!s_ || s_->search == INVALID_HANDLE_VALUE) return false;
  State& s = *s_;
  for (;;) {
    if (!s.has_pending) {
      if (!FindNextFileW(s.search, &s.pending)) {
        const DWORD error = GetLastError();
        if (error != ERROR_NO_MORE_FILES) s.error = win32::Win32Error(error, "readdir");
        FindClose(s.search);
        s.search = INVALID_HANDLE_VALUE;
        return false;
      }
    }
    s.has_pending = false;
    const WIN32_FIND_DATAW& d = s.pending;
    const std::u16string_view name(reinterpret_cast<const char16_t*>(d.cFileName));
    if (name == u"." || name == u"..") continue;
    const bool is_link =
        (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::IsLinkTag(d.dwReserved0);
    out.name = std::u16string(name);
    out.is_symlink = is_link;
    out.attributes = win32::ReportedAttributes(d.dwFileAttributes, is_link);
    out.size = is_link ? 0 : Join(d.nFileSizeHigh, d.nFileSizeLow);
    out.times = FileTimes{Join(d.ftCreationTime.dwHighDateTime, d.ftCreationTime.dwLowDateTime),
                          Join(d.ftLastAccessTime.dwHighDateTime, d.ftLastAccessTime.dwLowDateTime),
                          Join(d.ftLastWriteTime.dwHighDateTime, d.ftLastWriteTime.dwLowDateTime)};
    return true;
  }
}

OsError DirListing::error() const { return s_ ? s_->error : OsError{EBADF, "readdir"}; }

// Windows names are UTF-16 already; nothing is ever passed over.
std::size_t DirListing::undecodable() const { return 0; }

}  // namespace zk::platform
