// Files, folders, attributes and times on POSIX. Paths are converted to UTF-8 at each call
// and refused whole when they exceed the OS limits.
#include "platform/file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/posix/stat_info.h"
#include "platform/strings.h"

namespace zk::platform {
namespace posix {
bool g_ignore_birth_times = false;  // UseLastWriteAsCreationForTesting

namespace {

FileTimes TimesFromStatx(const struct statx& sx) {
  FileTimes t;
  t.last_access = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  t.last_write = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // The mask tells whether the file system supplied a birth time; without one the last write
  // stands in.
  t.creation = (sx.stx_mask & STATX_BTIME) && !g_ignore_birth_times
                   ? FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                   : t.last_write;
  return t;
}

// Any result other than exactly four bytes counts as no stored word: a missing attribute, a file
// system without them, or a value of another length.
std::optional<uint32_t> StoredAttributes(const std::string& os_path) {
  uint8_t word[4];
  ssize_t n = lgetxattr(os_path.c_str(), kAttributesXattr, word, sizeof word);
  if (n != 4) return std::nullopt;
  return le::Load32(word);
}

}  // namespace

// A relative path is resolved against dirfd, or against the current folder when that is AT_FDCWD.
// With follow false, a link is described itself rather than its target.
Result<StatInfo> StatAt(int dirfd, const char* path, bool follow) {
  struct statx sx {};
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    return StatInfo{sx.stx_mode, sx.stx_size, TimesFromStatx(sx)};
  }
  // Only a kernel without statx gets the older call; other errors are final. fstatat has no birth
  // time, so creation is the last write here too.
  if (errno != ENOSYS) return LastError("statx");
  struct stat st {};
  if (fstatat(dirfd, path, &st, flags) != 0) return LastError("stat");
  StatInfo info{st.st_mode, static_cast<uint64_t>(st.st_size), {}};
  info.times.last_access = FileTimeFromUnix(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec));
  info.times.last_write = FileTimeFromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  info.times.creation = info.times.last_write;
  return info;
}

// A stored word takes precedence over what mode and name suggest. Without one, a file ".profile"
// with mode 0444 becomes read-only, hidden and archive. An empty os_path skips the lookup.
uint32_t AttributesOf(const StatInfo& st, std::string_view name, const std::string& os_path) {
  if (S_ISLNK(st.mode)) return kFileAttributeReparsePoint | kFileAttributeArchive;
  const uint32_t real_type = S_ISDIR(st.mode) ? kFileAttributeDirectory : 0;
  uint32_t word;
  if (auto stored = os_path.empty() ? std::nullopt : StoredAttributes(os_path)) {
    // The type bits come from the file itself, so a stored word cannot make a file look like a
    // folder or a link.
    word = (*stored & ~(kFileAttributeDirectory | kFileAttributeReparsePoint)) | real_type;
  } else {
    word = real_type;
    if (!(st.mode & S_IWUSR)) word |= kFileAttributeReadOnly;
    if (name.size() > 0 && name[0] == '.' && name != "." && name != "..") word |= kFileAttributeHidden;
    if (!S_ISDIR(st.mode)) word |= kFileAttributeArchive;
  }
  // The normal bit may only stand alone: it is dropped beside any other bit and set when nothing
  // else is.
  if (word & ~kFileAttributeNormal) word &= ~kFileAttributeNormal;
  if (word == 0) word = kFileAttributeNormal;
  return word;
}

}  // namespace posix

using posix::StatAt;

// Converts and checks a path before it reaches a system call; the path operations below go through
// here. Limits are counted in UTF-8 bytes, not UTF-16 units.
Result<std::string> ToOsPath(std::u16string_view path) {
  if (path.empty()) return OsError{ENOENT, "path"};
  // c_str() would end at an embedded NUL, and the call would act on a different, shorter path.
  if (path.find(u'\0') != std::u16string_view::npos) return OsError{EINVAL, "path"};
  auto utf8 = Utf16ToUtf8(path);
  if (!utf8) return utf8.error();
  const std::string& s = *utf8;
  // PATH_MAX includes the terminating NUL, so a path of exactly that many bytes is already too
  // long.
  if (s.size() >= PATH_MAX) return OsError{ENAMETOOLONG, "path"};
  std::size_t start = 0;
  // Checks each component between slashes. For "a/bc" the ranges are 0 to 1 and 2 to 4, then start
  // is 5 and the loop ends. With a NAME_MAX of 255, a name of 128 two-byte letters (256 bytes) is
  // refused.
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    if (end - start > NAME_MAX) return OsError{ENAMETOOLONG, "path"};
    start = end + 1;
  }
  return utf8;
}

// ---- File --------------------------------------------------------------------------------

Result<File> File::Open(std::u16string_view path, OpenMode mode) {
  auto os = ToOsPath(path);
  if (!os) return os.error();
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kWriteCreateAlways:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kWriteCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::kWriteNoFollow:
      flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case OpenMode::kOverwrite:
      // Non-blocking so that a FIFO cannot hold the open; cleared again below.
      flags |= O_WRONLY | O_NOFOLLOW | O_NONBLOCK;
      break;
  }
  int fd;
  do {
    fd = ::open(os->c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError("open");
  File file(fd);
  // A folder opens for reading on POSIX; a file API must not hand it out as a file. Opening
  // one for writing fails in the kernel already (EISDIR), so only reading looks.
  if ((flags & O_ACCMODE) != O_RDONLY && mode != OpenMode::kOverwrite) return file;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return OsError{EISDIR, "open"};
  if (mode == OpenMode::kOverwrite) {
    // If fstat failed, st is still zeroed and is refused here as well, so kOverwrite only goes on
    // with a confirmed regular file.
    if (!S_ISREG(st.st_mode)) return OsError{EINVAL, "open"};
    // The current flags are read back first, so that only the non-blocking one is dropped.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return LastError("fcntl");
  }
  return file;
}

// Reads until n bytes are there or the file ends, so a count below n means end of file. On an
// error the count of bytes already read is lost, though the file position has moved.
Result<std::size_t> File::Read(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd_, p + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError("read");
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Writes all n bytes or fails; after a failure some of the data may already be in the file.
Status File::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd_, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return LastError("write");
    }
    // Without this, a write that makes no progress would loop forever.
    if (put == 0) return OsError{EIO, "write"};
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return {};
}

Result<uint64_t> File::Seek(int64_t offset, SeekFrom from) {
  int whence = from == SeekFrom::kBegin ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) return LastError("lseek");
  return static_cast<uint64_t>(pos);
}

Result<uint64_t> File::Size() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return LastError("fstat");
  return static_cast<uint64_t>(st.st_size);
}

Status File::Flush() {
  if (fsync(fd_) != 0) return LastError("fsync");
  return {};
}

// Starts writing the dirty pages of the range and does not wait for them to finish. It does not
// make data durable; that still takes Flush.
Status File::StartWriteback(uint64_t offset, uint64_t length) {
  if (sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) !=
      0)
    return LastError("sync_file_range");
  return {};
}

Status File::Truncate(uint64_t size) {
  // off_t is signed, so a larger size would turn negative in the cast.
  if (size > static_cast<uint64_t>(INT64_MAX)) return OsError{EFBIG, "ftruncate"};
  int r;
  do {
    r = ftruncate(fd_, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return LastError("ftruncate");
  return {};
}

namespace {

timespec ToTimespec(uint64_t file_time) {
  // A zero time means "leave this one as it is", so callers can set one time without knowing the
  // other.
  if (file_time == 0) return timespec{0, UTIME_OMIT};
  UnixTime u = UnixFromFileTime(file_time);
  return timespec{static_cast<time_t>(u.seconds), static_cast<long>(u.nanoseconds)};
}

}  // namespace

// Applies last access and last write; times.creation is ignored.
Status File::SetTimes(const FileTimes& times) {
  timespec ts[2] = {ToTimespec(times.last_access), ToTimespec(times.last_write)};
  if (futimens(fd_, ts) != 0) return LastError("futimens");
  return {};
}

Status File::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before closing, so a second Close does nothing and cannot hit a descriptor number that
  // has been reused since.
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return LastError("close");
  return {};
}

// ---- Path operations ---------------------------------------------------------------------

#define ZK_OS_PATH(var, path) \
  auto var = ToOsPath(path);  \
  if (!var) return var.error();

Status DeleteFile(std::u16string_view path) {
  // The macro declares os and contains a hidden return: a path that does not convert leaves the
  // function here with its error.
  ZK_OS_PATH(os, path);
  if (::unlink(os->c_str()) != 0) return LastError("unlink");
  return {};
}

Status MoveFile(std::u16string_view from, std::u16string_view to, MoveMode mode) {
  ZK_OS_PATH(src, from);
  ZK_OS_PATH(dst, to);
  if (mode == MoveMode::kReplace) {
    // Replaces an existing target in one step, so other processes see either the old file or the
    // new one.
    if (::rename(src->c_str(), dst->c_str()) != 0) return LastError("rename");
    return {};
  }
  // The kernel checks and renames in one step, so a target that appears meanwhile is not replaced.
  if (renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return LastError("rename");
  // File systems without the no-replace flag: check first (not atomic, but never replaces
  // what is there when the check sees it).
  struct stat st {};
  // lstat makes a dangling link at the target count as existing too.
  if (lstat(dst->c_str(), &st) == 0) return OsError{EEXIST, "rename"};
  if (::rename(src->c_str(), dst->c_str()) != 0) return LastError("rename");
  return {};
}

Status CreateDirectory(std::u16string_view path) {
  ZK_OS_PATH(os, path);
  if (::mkdir(os->c_str(), 0777) != 0) return LastError("mkdir");
  return {};
}

Status RemoveDirectory(std::u16string_view path) {
  ZK_OS_PATH(os, path);
  if (::rmdir(os->c_str()) != 0) return LastError("rmdir");
  return {};
}

namespace {

// Looks at the path itself without following a final link; the queries below rely on that.
Result<posix::StatInfo> LStat(std::u16string_view path) {
  ZK_OS_PATH(os, path);
  return StatAt(AT_FDCWD, os->c_str(), false);
}

}  // namespace

// A dangling link exists. Any failure, such as a folder that may not be searched, reads as false.
bool Exists(std::u16string_view path) { return LStat(path).ok(); }

// A link to a folder gives false, since the link itself is examined.
bool IsDirectory(std::u16string_view path) {
  auto st = LStat(path);
  return st && S_ISDIR(st->mode);
}

bool IsSymlink(std::u16string_view path) {
  auto st = LStat(path);
  return st && S_ISLNK(st->mode);
}

uint32_t GetFileAttributes(std::u16string_view path) {
  auto os = ToOsPath(path);
  if (!os) return kInvalidFileAttributes;
  auto st = StatAt(AT_FDCWD, os->c_str(), false);
  if (!st) return kInvalidFileAttributes;
  auto name = Utf16ToUtf8(AfterLastSeparator(path));
  return posix::AttributesOf(*st, name ? std::string_view(*name) : std::string_view(), *os);
}

// Keeps the attributes in two places: the read-only bit in the file mode, and the whole word in an
// extended attribute. If the first step fails the second is not tried; if the second fails, the
// first stays done.
Status SetFileAttributes(std::u16string_view path, uint32_t attributes) {
  ZK_OS_PATH(os, path);
  auto st = StatAt(AT_FDCWD, os->c_str(), false);
  if (!st) return st.error();
  // A link is left alone and reported as success; chmod would change its target.
  if (S_ISLNK(st->mode)) return {};
  const bool read_only = attributes & kFileAttributeReadOnly;
  mode_t mode = st->mode & 07777;
  // Read-only takes write access from everybody, while clearing it gives it back to the owner
  // only: 0664 becomes 0444, then 0644.
  mode_t wanted = read_only ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  auto store = [&]() -> Status {
    uint8_t word[4];
    le::Store32(word, attributes);
    // A file system without extended attributes is no error: the mode still carries read-only, and
    // the other bits are not kept.
    if (lsetxattr(os->c_str(), kAttributesXattr, word, sizeof word, 0) != 0 && errno != ENOTSUP &&
        errno != EOPNOTSUPP)
      return LastError("setxattr");
    return {};
  };
  auto change_mode = [&]() -> Status {
    if (wanted != mode && ::chmod(os->c_str(), wanted) != 0) return LastError("chmod");
    return {};
  };
  // Storing the word needs write access, so it comes while the file is still (or already)
  // writable.
  Status first = read_only ? store() : change_mode();
  if (!first) return first;
  return read_only ? change_mode() : store();
}

// Follows links, unlike the attribute and time queries, so a link gives the size of its target and
// a dangling one gives an error.
Result<uint64_t> GetFileSize(std::u16string_view path) {
  ZK_OS_PATH(os, path);
  auto st = StatAt(AT_FDCWD, os->c_str(), true);
  if (!st) return st.error();
  return st->size;
}

void UseLastWriteAsCreationForTesting(bool on) { posix::g_ignore_birth_times = on; }

Result<FileTimes> GetFileTimes(std::u16string_view path) {
  auto st = LStat(path);
  if (!st) return st.error();
  return st->times;
}

Status SetFileTimes(std::u16string_view path, const FileTimes& times) {
  ZK_OS_PATH(os, path);
  timespec ts[2] = {ToTimespec(times.last_access), ToTimespec(times.last_write)};
  // Sets the times of a link itself, matching GetFileTimes, which reads them without following.
  if (utimensat(AT_FDCWD, os->c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return LastError("utimensat");
  return {};
}

Result<uint64_t> GetFreeSpace(std::u16string_view path) {
  ZK_OS_PATH(os, path);
  struct statvfs vfs {};
  if (statvfs(os->c_str(), &vfs) != 0) return LastError("statvfs");
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4096000.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

Result<uint32_t> GetClusterSize(std::u16string_view path) {
  ZK_OS_PATH(os, path);
  struct statvfs vfs {};
  if (statvfs(os->c_str(), &vfs) != 0) return LastError("statvfs");
  return static_cast<uint32_t>(vfs.f_bsize);
}

Result<std::u16string> GetCurrentDirectory() {
  char buf[PATH_MAX];
  // ERANGE means the folder's path does not fit the buffer; it is reported as ENAMETOOLONG, the
  // code ToOsPath uses for long paths.
  if (!getcwd(buf, sizeof buf))
    return errno == ERANGE ? OsError{ENAMETOOLONG, "getcwd"} : LastError("getcwd");
  auto wide = Utf8ToUtf16(buf);
  if (!wide) return wide.error();
  return wide;
}

// The current folder belongs to the whole process, so this changes how relative paths resolve in
// every thread.
Status SetCurrentDirectory(std::u16string_view path) {
  ZK_OS_PATH(os, path);
  if (::chdir(os->c_str()) != 0) return LastError("chdir");
  return {};
}

}  // namespace zk::platform
