// Files, folders, attributes and times on Win32 with the wide-character calls. Every file is
// opened with all three share modes, so that a reader, a writer and a wiper of one file can
// work side by side, as they do on POSIX.
#include "platform/file.h"

#include <algorithm>
#include <cwchar>

#include "platform/strings.h"
#include "platform/win32/win_api.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_path.h"

namespace zk::platform {

using win32::LastWin32Error;
using win32::WidePath;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE H(intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }
intptr_t Fd(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

FILETIME ToFileTime(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

uint64_t FromFileTime(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// SetFileTime on an open handle; a 0 leaves that time as it is.
Status SetHandleTimes(HANDLE h, const FileTimes& times) {
  const FILETIME c = ToFileTime(times.creation), a = ToFileTime(times.last_access),
                 w = ToFileTime(times.last_write);
  if (!SetFileTime(h, times.creation ? &c : nullptr, times.last_access ? &a : nullptr,
                   times.last_write ? &w : nullptr))
    return LastWin32Error("SetFileTime");
  return {};
}

// Whether the object behind an open handle is a reparse point that stands for another path.
bool HandleIsLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::IsLinkTag(info.ReparseTag);
}

// What a failed open means for a path that names a folder: CreateFileW refuses folders with
// "access denied", where the engine expects EISDIR (or EEXIST for an exclusive creation).
OsError OpenError(const std::wstring& path, OpenMode mode) {
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      if (mode == OpenMode::kWriteCreateNew) return OsError{EEXIST, "open"};
      if (mode == OpenMode::kOverwrite) return OsError{EINVAL, "open"};
      return OsError{EISDIR, "open"};
    }
  }
  return win32::Win32Error(error, "open");
}

}  // namespace

Result<std::string> ToOsPath(std::u16string_view path) {
  auto wide = WidePath(path);
  if (!wide) return wide.error();
  return Utf16ToUtf8(path);
}

// ---- File --------------------------------------------------------------------------------

Result<File> File::Open(std::u16string_view path, OpenMode mode) {
  auto wide = WidePath(path);
  if (!wide) return wide.error();
  DWORD access = GENERIC_WRITE, disposition = OPEN_EXISTING, flags = FILE_ATTRIBUTE_NORMAL;
  bool truncate = false, no_follow = false;
  switch (mode) {
    case OpenMode::kRead:
      access = GENERIC_READ;
      break;
    case OpenMode::kWriteCreateAlways:
      // Opened and then emptied, as O_TRUNC does: CREATE_ALWAYS would reset the attributes
      // of an existing file and refuse a hidden one.
      disposition = OPEN_ALWAYS;
      truncate = true;
      break;
    case OpenMode::kWriteCreateNew:
      disposition = CREATE_NEW;
      break;
    case OpenMode::kReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    case OpenMode::kAppend:
      // Append access without write access: every write goes to the end of the file.
      access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::kWriteNoFollow:
      disposition = OPEN_ALWAYS;
      truncate = no_follow = true;
      break;
    case OpenMode::kOverwrite:
      no_follow = true;
      break;
  }
  if (no_follow) {
    // Looked at by name as well as by handle: some file systems tell links apart only in
    // the folder's records.
    auto info = win32::QueryPath(*wide);
    if (info && info->is_link) return OsError{ELOOP, "open"};
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE h = CreateFileW(wide->c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenError(*wide, mode);
  File file(Fd(h));
  if (no_follow && HandleIsLink(h)) return OsError{ELOOP, "open"};
  if (mode == OpenMode::kOverwrite && GetFileType(h) != FILE_TYPE_DISK) return OsError{EINVAL, "open"};
  if (truncate && !SetEndOfFile(h)) return LastWin32Error("truncate");
  return file;
}

Result<std::size_t> File::Read(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < n) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(H(fd_), p + done, want, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      return win32::Win32Error(error, "read");
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Status File::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(H(fd_), p, want, &put, nullptr)) return LastWin32Error("write");
    if (put == 0) return OsError{EIO, "write"};
    p += put;
    n -= put;
  }
  return {};
}

Result<uint64_t> File::Seek(int64_t offset, SeekFrom from) {
  const DWORD method = from == SeekFrom::kBegin     ? FILE_BEGIN
                       : from == SeekFrom::kCurrent ? FILE_CURRENT
                                                    : FILE_END;
  LARGE_INTEGER distance, pos;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(H(fd_), distance, &pos, method)) return LastWin32Error("lseek");
  return static_cast<uint64_t>(pos.QuadPart);
}

Result<uint64_t> File::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(H(fd_), &size)) return LastWin32Error("fstat");
  return static_cast<uint64_t>(size.QuadPart);
}

Status File::Flush() {
  if (!FlushFileBuffers(H(fd_))) return LastWin32Error("fsync");
  return {};
}

Status File::StartWriteback(uint64_t, uint64_t) {
  // Win32 has no call that starts writing a range without waiting for it; the cache
  // manager's lazy writer already writes dirty pages behind the caller.
  return {};
}

Status File::Truncate(uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX)) return OsError{EFBIG, "ftruncate"};
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(H(fd_), FileEndOfFileInfo, &end, sizeof end))
    return LastWin32Error("ftruncate");
  return {};
}

Status File::SetTimes(const FileTimes& times) { return SetHandleTimes(H(fd_), times); }

Status File::Close() {
  if (fd_ == kNoFile) return {};
  HANDLE h = H(fd_);
  fd_ = kNoFile;
  if (!CloseHandle(h)) return LastWin32Error("close");
  return {};
}

// ---- Path operations ---------------------------------------------------------------------

#define ZK_WIDE_PATH(var, path) \
  auto var = WidePath(path);    \
  if (!var) return var.error();

namespace {

// Removes the link to a folder at path, never what it leads to: the link itself is opened
// and removed through its handle, and a handle that shows no link (a system that opened the
// target instead) is let go with EOPNOTSUPP.
Status DeleteFolderLink(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastWin32Error("unlink");
  Status s;
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!HandleIsLink(h)) {
    s = OsError{EOPNOTSUPP, "unlink"};
  } else if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) {
    s = LastWin32Error("unlink");
  }
  CloseHandle(h);
  return s;
}

}  // namespace

Status DeleteFile(std::u16string_view path) {
  ZK_WIDE_PATH(w, path);
  if (DeleteFileW(w->c_str())) return {};
  OsError e = LastWin32Error("unlink");
  auto info = win32::QueryPath(*w);
  if (info && (info->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A real folder is not a file; a link to one is removed, its target left alone.
    if (!info->is_link) return OsError{EISDIR, "unlink"};
    return DeleteFolderLink(*w);
  }
  return e;
}

Status MoveFile(std::u16string_view from, std::u16string_view to, MoveMode mode) {
  ZK_WIDE_PATH(src, from);
  ZK_WIDE_PATH(dst, to);
  const DWORD flags = mode == MoveMode::kReplace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!MoveFileExW(src->c_str(), dst->c_str(), flags)) return LastWin32Error("rename");
  return {};
}

Status CreateDirectory(std::u16string_view path) {
  ZK_WIDE_PATH(w, path);
  if (!CreateDirectoryW(w->c_str(), nullptr)) return LastWin32Error("mkdir");
  return {};
}

Status RemoveDirectory(std::u16string_view path) {
  ZK_WIDE_PATH(w, path);
  // A link is no folder (as rmdir says on POSIX): some systems would remove its target.
  auto info = win32::QueryPath(*w);
  if (info && info->is_link) return OsError{ENOTDIR, "rmdir"};
  if (!RemoveDirectoryW(w->c_str())) return LastWin32Error("rmdir");
  return {};
}

namespace {

Result<win32::PathInfo> Query(std::u16string_view path) {
  ZK_WIDE_PATH(w, path);
  return win32::QueryPath(*w);
}

}  // namespace

bool Exists(std::u16string_view path) { return Query(path).ok(); }

bool IsDirectory(std::u16string_view path) {
  auto info = Query(path);
  return info && (info->attributes & FILE_ATTRIBUTE_DIRECTORY) && !info->is_link;
}

bool IsSymlink(std::u16string_view path) {
  auto info = Query(path);
  return info && info->is_link;
}

uint32_t GetFileAttributes(std::u16string_view path) {
  auto info = Query(path);
  if (!info) return kInvalidFileAttributes;
  return win32::ReportedAttributes(info->attributes, info->is_link);
}

Status SetFileAttributes(std::u16string_view path, uint32_t attributes) {
  ZK_WIDE_PATH(w, path);
  auto info = win32::QueryPath(*w);
  if (!info) return info.error();
  if (info->is_link) return {};
  // The bits a program may set; the others (folder, reparse point, compression, ...) belong
  // to the file system.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD word = attributes & kSettable;
  if (word == 0) word = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(w->c_str(), word)) return LastWin32Error("chmod");
  return {};
}

Result<uint64_t> GetFileSize(std::u16string_view path) {
  ZK_WIDE_PATH(w, path);
  // Opened without the reparse flag, so that a link gives the size of what it names.
  HANDLE h = CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastWin32Error("stat");
  LARGE_INTEGER size;
  const bool ok = GetFileSizeEx(h, &size);
  OsError e = ok ? OsError{} : LastWin32Error("stat");
  CloseHandle(h);
  if (!ok) return e;
  return static_cast<uint64_t>(size.QuadPart);
}

Result<FileTimes> GetFileTimes(std::u16string_view path) {
  ZK_WIDE_PATH(w, path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data)) return LastWin32Error("stat");
  return FileTimes{FromFileTime(data.ftCreationTime), FromFileTime(data.ftLastAccessTime),
                   FromFileTime(data.ftLastWriteTime)};
}

Status SetFileTimes(std::u16string_view path, const FileTimes& times) {
  ZK_WIDE_PATH(w, path);
  // Folders need the backup flag to be opened at all; a link gets its own times.
  HANDLE h = CreateFileW(w->c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastWin32Error("utimensat");
  Status s = SetHandleTimes(h, times);
  CloseHandle(h);
  return s;
}

namespace {

// The root of the volume that holds path ("C:\", a mount point, "\\server\share\").
Result<std::wstring> VolumeRoot(std::u16string_view path) {
  ZK_WIDE_PATH(w, path);
  if (GetFileAttributesW(w->c_str()) == INVALID_FILE_ATTRIBUTES) return LastWin32Error("statvfs");
  std::wstring root(MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(w->c_str(), root.data(), static_cast<DWORD>(root.size())))
    return LastWin32Error("statvfs");
  root.resize(wcslen(root.c_str()));
  return root;
}

}  // namespace

Result<uint64_t> GetFreeSpace(std::u16string_view path) {
  auto root = VolumeRoot(path);
  if (!root) return root.error();
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExW(root->c_str(), &available, &total, &free)) return LastWin32Error("statvfs");
  return static_cast<uint64_t>(available.QuadPart);
}

Result<uint32_t> GetClusterSize(std::u16string_view path) {
  auto root = VolumeRoot(path);
  if (!root) return root.error();
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root->c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
    return LastWin32Error("statvfs");
  return static_cast<uint32_t>(sectors_per_cluster * bytes_per_sector);
}

Result<std::u16string> GetCurrentDirectory() {
  for (;;) {
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return LastWin32Error("getcwd");
    std::u16string buf(need, u'\0');
    const DWORD got = GetCurrentDirectoryW(need, reinterpret_cast<wchar_t*>(buf.data()));
    if (got == 0) return LastWin32Error("getcwd");
    if (got < need) {
      buf.resize(got);
      return buf;
    }
    // The folder changed between the two calls to a longer one: ask again.
  }
}

Status SetCurrentDirectory(std::u16string_view path) {
  ZK_WIDE_PATH(w, path);
  if (!SetCurrentDirectoryW(w->c_str())) return LastWin32Error("chdir");
  return {};
}

}  // namespace zk::platform
