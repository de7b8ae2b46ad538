// File locks on Win32: LockFileEx on a handle of the lock's own.
// Locks belong to the handle, so two lock objects exclude each other in two processes as
// well as in two threads of one.
#include "platform/file_lock.h"

#include "platform/win32/win_api.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_path.h"

namespace zk::platform {
namespace {

constexpr uint64_t kLockOffset = 1ULL << 62;

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the handle releases its locks.
  if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

Result<FileLock> FileLock::Exclusive(std::u16string_view path) {
  auto wide = win32::WidePath(path);
  if (!wide) return wide.error();
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastWin32Error("open");
  // Byte locks on Windows are mandatory: a lock on the file's data would make the holder's
  // own reads and writes through other handles fail. The lock takes one byte far beyond any
  // file's end instead, which only other lockers ever ask for.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockOffset);
  at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32);
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    OsError e = win32::LastWin32Error("flock");
    CloseHandle(h);
    return e;
  }
  return FileLock(reinterpret_cast<intptr_t>(h));
}

}  // namespace zk::platform
