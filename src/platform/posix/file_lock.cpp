// File locks on POSIX: flock(2), whose locks belong to the open file description, so two
// lock objects exclude each other whether they live in two processes or in two threads.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/file.h"

namespace zk::platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the description releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

Result<FileLock> FileLock::Exclusive(std::u16string_view path) {
  auto os = ToOsPath(path);
  if (!os) return os.error();
  int fd = ::open(os->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return LastError("open");
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    OsError e = LastError("flock");
    ::close(fd);
    return e;
  }
  return FileLock(fd);
}

}  // namespace zk::platform
