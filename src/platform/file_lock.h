// An exclusive lock on a file between processes (and between threads that each hold their
// own lock object): a read-modify-write of a few bytes in a shared file runs while it is held.
// Advisory: only code that takes the same lock is kept out.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace zk::platform {

// Held while the object lives; released (and its descriptor closed) when it is destroyed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Waits until the file at path can be locked exclusively and locks it. The file must
  // exist; it is opened for reading only, so a read-only file can be locked too.
  static Result<FileLock> Exclusive(std::u16string_view path);

  bool held() const { return fd_ != -1; }

 private:
  // The descriptor, or the HANDLE value on Win32; -1 when nothing is held.
  explicit FileLock(intptr_t fd) : fd_(fd) {}
  intptr_t fd_ = -1;
};

}  // namespace zk::platform
