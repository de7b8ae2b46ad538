// Durability and file-system identity on POSIX: fdatasync, fsync of a folder, statx.
#include "platform/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace zk::platform {
namespace {

#ifndef STATX_MNT_ID
// Older system headers lack these names; whether the running kernel supports them is checked on
// each result.
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

// Asks statx first and falls back to the older calls, which leave mountId and mountRoot at their
// defaults.
Result<FileIdentity> IdentityAt(int dirfd, const char* path, int flags) {
  struct statx sx {};
  if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0) {
    FileIdentity id;
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    // The returned mask tells whether the kernel filled the field; 0 stands for an unknown mount.
    id.mountId = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    id.inode = sx.stx_ino;
    id.links = sx.stx_nlink;
    id.regularFile = S_ISREG(sx.stx_mode);
    id.mountRoot =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return id;
  }
  // Only a kernel without statx leads to the fallback; errors such as ENOENT are returned.
  if (errno != ENOSYS) return LastError("statx");
  struct stat st {};
  const int r = (flags & AT_EMPTY_PATH) ? fstat(dirfd, &st) : fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW);
  if (r != 0) return LastError("stat");
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.links = st.st_nlink;
  id.regularFile = S_ISREG(st.st_mode);
  return id;
}

}  // namespace

// fdatasync may skip metadata that reading the data back does not need, such as the times.
Status SyncFileData(const File& file) {
  int r;
  do {
    r = ::fdatasync(file.native_handle());
  } while (r != 0 && errno == EINTR);
  if (r != 0) return LastError("fdatasync");
  return {};
}

// Syncing a file does not necessarily store its folder entry, so a create or rename needs this
// too.
Status SyncFolder(std::u16string_view folder) {
  auto os = ToOsPath(folder);
  if (!os) return os.error();
  const int fd = ::open(os->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError("open");
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  // close may change errno, which LastError reads below.
  const int e = errno;
  ::close(fd);
  if (r != 0) {
    errno = e;
    return LastError("fsync");
  }
  return {};
}

Result<FileIdentity> IdentityOf(std::u16string_view path) {
  auto os = ToOsPath(path);
  if (!os) return os.error();
  // A final link is identified itself, not its target.
  return IdentityAt(AT_FDCWD, os->c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<FileIdentity> IdentityOf(const File& file) {
  if (!file.is_open()) return OsError{EBADF, "statx"};
  // With AT_EMPTY_PATH the empty path means the descriptor itself.
  return IdentityAt(file.native_handle(), "", AT_EMPTY_PATH);
}

}  // namespace zk::platform
