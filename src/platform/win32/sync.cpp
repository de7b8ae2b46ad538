// Durability and file-system identity on Win32: FlushFileBuffers of a file or of a folder's
// handle, and GetFileInformationByHandle for the volume serial number, file index and link
// count (a volume is told apart by its serial number; mount ids do not exist here).
#include "platform/sync.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win_error.h"
#include "platform/win32/windows_headers.h"

namespace zk::platform {
namespace {

HANDLE HandleOf(const File& file) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file.native_handle()));
}

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

Result<FileIdentity> IdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return win32::LastWin32Error("GetFileInformationByHandle");
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.links = info.nNumberOfLinks;
  const DWORD attrs = info.dwFileAttributes;
  id.regularFile =
      !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
      ::GetFileType(h) == FILE_TYPE_DISK;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A folder that is a mounted volume (or a junction, which is the same reparse tag):
    // what lies behind it is not the walked file system.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)
      id.mountRoot = true;
  }
  return id;
}

// Whether path is the root of its volume ("C:\", "\\server\share\", a mounted folder).
bool IsVolumeRoot(const std::u16string& path) {
  std::vector<wchar_t> full(32768), root(32768);
  const DWORD n = ::GetFullPathNameW(Wide(path), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return false;
  if (!::GetVolumePathNameW(full.data(), root.data(), static_cast<DWORD>(root.size()))) return false;
  std::wstring a(full.data(), n), b(root.data());
  while (!a.empty() && (a.back() == L'\\' || a.back() == L'/')) a.pop_back();
  while (!b.empty() && (b.back() == L'\\' || b.back() == L'/')) b.pop_back();
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

Status SyncFileData(const File& file) {
  if (!file.is_open()) return OsError{EBADF, "FlushFileBuffers"};
  if (!::FlushFileBuffers(HandleOf(file))) return win32::LastWin32Error("FlushFileBuffers");
  return {};
}

Status SyncFolder(std::u16string_view folder) {
  const std::u16string path(folder);
  // A folder's handle can be flushed only when it is open for writing; backup semantics is
  // what lets CreateFileW open a folder at all.
  HandleCloser dir{::CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (dir.h == INVALID_HANDLE_VALUE) return win32::LastWin32Error("CreateFileW");
  if (!::FlushFileBuffers(dir.h)) return win32::LastWin32Error("FlushFileBuffers");
  return {};
}

Result<FileIdentity> IdentityOf(std::u16string_view path) {
  const std::u16string p(path);
  HandleCloser h{::CreateFileW(Wide(p), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (h.h == INVALID_HANDLE_VALUE) return win32::LastWin32Error("CreateFileW");
  auto id = IdentityOfHandle(h.h);
  // With the path known, the volume path tells exactly: a drive's root or a folder a volume
  // is mounted on is the root of its volume, a junction (same reparse tag) is not.
  if (id && !id->regularFile) id->mountRoot = IsVolumeRoot(p);
  return id;
}

Result<FileIdentity> IdentityOf(const File& file) {
  if (!file.is_open()) return OsError{EBADF, "GetFileInformationByHandle"};
  return IdentityOfHandle(HandleOf(file));
}

}  // namespace zk::platform
