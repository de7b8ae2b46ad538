// Restored files on POSIX: a temporary made with openat beside the target, moved over it with
// renameat. Every call names its file relative to one descriptor of the target's folder, so
// the folder cannot be swapped for another between the checks and the move.
#include "platform/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "platform/posix/stat_info.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace zk::platform {
namespace {

constexpr int kTemporaryTries = 16;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

timespec TimeSpec(uint64_t file_time) {
  if (file_time == 0) return timespec{0, UTIME_OMIT};
  UnixTime u = UnixFromFileTime(file_time);
  return timespec{static_cast<time_t>(u.seconds), static_cast<long>(u.nanoseconds)};
}

// Opens the folder `component` inside dir_fd without following a link; a link there is ELOOP.
int OpenFolderNoFollow(int dir_fd, const char* component) {
  int fd = ::openat(dir_fd, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  int saved = errno;
  struct stat st {};
  if (saved == ENOTDIR && ::fstatat(dir_fd, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    saved = ELOOP;
  errno = saved;
  return -1;
}

// A descriptor of the folder that holds the target: from the base, component by component
// without links, when the base is a prefix of the target's folder; else the folder as named.
int OpenTargetFolder(const std::string& folder, const std::string& base) {
  std::string b = base;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  const bool below = !b.empty() && folder.compare(0, b.size(), b) == 0 &&
                     (folder.size() == b.size() || folder[b.size()] == '/' || b == "/");
  if (!below) return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  int fd = ::open(b.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t pos = b.size();
  while (fd >= 0 && pos < folder.size()) {
    while (pos < folder.size() && folder[pos] == '/') ++pos;
    std::size_t end = folder.find('/', pos);
    if (end == std::string::npos) end = folder.size();
    if (end == pos) break;
    const std::string part = folder.substr(pos, end - pos);
    int next = OpenFolderNoFollow(fd, part.c_str());
    int saved = errno;
    CloseFd(fd);
    errno = saved;
    fd = next;
    pos = end;
  }
  return fd;
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The letters of many names are drawn in one call.
  thread_local unsigned char pool[6 * 64];
  thread_local std::size_t used = sizeof pool;
  unsigned char bytes[6] = {};
  if (used == sizeof pool && OsRandom(pool, sizeof pool)) used = 0;
  if (used < sizeof pool) {
    std::memcpy(bytes, pool + used, sizeof bytes);
    std::memset(pool + used, 0, sizeof bytes);
    used += sizeof bytes;
  } else {
    // Without OS randomness the tries still differ; the exclusive creation keeps them safe.
    static std::atomic<unsigned> counter{0};
    const unsigned n = ++counter;
    std::memcpy(bytes, &n, sizeof n);
    bytes[4] = static_cast<unsigned char>(::getpid());
  }
  std::string s;
  for (unsigned char b : bytes) s += kChars[b % (sizeof kChars - 1)];
  return s;
}

std::string TemporaryName(const std::string& name) {
  static const std::string mark = [] {
    auto m = Utf16ToUtf8(kTemporaryMark);
    return m ? *m : std::string(".zark-part-");
  }();
  std::string with_name = "." + name + mark + RandomSuffix();
  if (with_name.size() <= NAME_MAX) return with_name;
  return mark + RandomSuffix();
}

}  // namespace

struct OutputFolders::Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  const int fd;
};

namespace {

// Splits an OS path into its folder and file name; false when the name cannot be a file's.
bool SplitTarget(const std::string& path, std::string* folder, std::string* name) {
  const std::size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return !(name->empty() || *name == "." || *name == "..");
}

std::string TrimmedBase(std::u16string_view base) {
  if (base.empty()) return {};
  auto b = ToOsPath(base);
  if (!b) return {};
  std::string s = *b;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

OutputFolders::OutputFolders(std::u16string_view base) : base_(TrimmedBase(base)) {}

std::shared_ptr<const OutputFolders::Fd> OutputFolders::FolderOf(const std::string& target,
                                                                 std::string* name) {
  std::string folder;
  if (!SplitTarget(target, &folder, name)) {
    errno = EISDIR;
    return nullptr;
  }
  const std::string& b = base_;
  const bool below = !b.empty() && folder.compare(0, b.size(), b) == 0 &&
                     (folder.size() == b.size() || folder[b.size()] == '/' || b == "/");
  if (!below) {
    int fd = OpenTargetFolder(folder, {});
    return fd < 0 ? nullptr : std::make_shared<const Fd>(fd);
  }
  if (fds_.empty()) {
    int fd = ::open(b.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    fds_.push_back(std::make_shared<const Fd>(fd));
  }
  // The folders this target shares with the held chain stay; the rest are opened below them.
  std::size_t pos = b.size(), depth = 0;
  bool shared = true;
  while (pos < folder.size()) {
    while (pos < folder.size() && folder[pos] == '/') ++pos;
    std::size_t end = folder.find('/', pos);
    if (end == std::string::npos) end = folder.size();
    if (end == pos) break;
    const std::string_view part(folder.data() + pos, end - pos);
    if (shared && depth < names_.size() && names_[depth] == part) {
      ++depth;
    } else {
      if (shared) {
        names_.resize(depth);
        fds_.resize(depth + 1);
        shared = false;
      }
      const std::string component(part);
      int fd = OpenFolderNoFollow(fds_.back()->fd, component.c_str());
      if (fd < 0) return nullptr;
      names_.push_back(component);
      fds_.push_back(std::make_shared<const Fd>(fd));
      ++depth;
    }
    pos = end;
  }
  if (shared) {
    names_.resize(depth);
    fds_.resize(depth + 1);
  }
  return fds_.back();
}

Result<OutputFile> OutputFile::Create(std::u16string_view target, std::u16string_view base) {
  auto os = ToOsPath(target);
  if (!os) return os.error();
  std::string folder, name;
  if (!SplitTarget(*os, &folder, &name)) return OsError{EISDIR, "open"};
  std::string os_base;
  if (!base.empty()) {
    auto b = ToOsPath(base);
    if (!b) return b.error();
    os_base = *b;
  }
  int fd = OpenTargetFolder(folder, os_base);
  if (fd < 0) return LastError("open folder");
  return CreateIn(std::make_shared<const OutputFolders::Fd>(fd), std::move(name), target);
}

Result<OutputPlace> OutputFolders::Place(std::u16string_view target) {
  auto os = ToOsPath(target);
  if (!os) return os.error();
  OutputPlace place;
  place.dir_ = FolderOf(*os, &place.name_);
  if (!place.dir_) {
    if (errno == EISDIR) return OsError{EISDIR, "open"};
    return LastError("open folder");
  }
  place.target_ = std::u16string(target);
  return place;
}

Result<OutputFile> OutputFile::Create(OutputFolders& folders, std::u16string_view target) {
  auto place = folders.Place(target);
  if (!place) return place.error();
  return Create(std::move(*place));
}

Result<OutputFile> OutputFile::CreateIn(std::shared_ptr<const OutputFolders::Fd> dir, std::string name,
                                        std::u16string_view target) {
  const int dir_fd = dir->fd;
  // What lies at the target decides before anything is made: a regular file is replaced
  // whole at the end, nothing else is opened or replaced.
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return OsError{ELOOP, "open"};
    if (S_ISDIR(st.st_mode)) return OsError{EISDIR, "open"};
    if (!S_ISREG(st.st_mode)) return OsError{ENXIO, "open"};
  } else if (errno != ENOENT) {
    return LastError("stat");
  }
  for (int i = 0; i < kTemporaryTries; ++i) {
    std::string temp = TemporaryName(name);
    int fd;
    do {
      fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      OutputFile out;
      out.dir_ = std::move(dir);
      out.temp_name_ = std::move(temp);
      out.file_ = File(fd);
      out.name_ = std::move(name);
      out.target_ = std::u16string(target);
      return out;
    }
    if (errno != EEXIST) return LastError("create");
  }
  return OsError{EEXIST, "create"};
}

Status OutputFile::Commit(const FileTimes& times, uint32_t attributes) {
  if (!file_.is_open() || temp_name_.empty()) return OsError{EBADF, "commit"};
  const int fd = file_.native_handle();
  auto fail = [this](const char* op) -> Status {
    OsError e = LastError(op);
    Abandon();
    return e;
  };
  const bool has_word = attributes != kInvalidFileAttributes;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("fstat");
  // Created 0600 less the umask; read-only takes the write bit away.
  mode_t mode = st.st_mode & 0600;
  if (has_word && (attributes & kFileAttributeReadOnly)) mode &= ~static_cast<mode_t>(0222);
  // The word goes first: storing it needs write access, which a read-only file loses next.
  // It is kept where the file system allows and skipped where it does not (FAT, NTFS mounts,
  // no extended attributes): the file was made private when it was created. A word that
  // reading derives from the final mode and the name anyway is not stored (the temporary is
  // new, so it holds no other word).
  if (has_word) {
    posix::StatInfo final_state;
    final_state.mode = static_cast<uint32_t>((st.st_mode & ~static_cast<mode_t>(07777)) | mode);
    if (posix::AttributesOf(final_state, name_, {}) != attributes) {
      const unsigned char word[4] = {
          static_cast<unsigned char>(attributes), static_cast<unsigned char>(attributes >> 8),
          static_cast<unsigned char>(attributes >> 16), static_cast<unsigned char>(attributes >> 24)};
      (void)::fsetxattr(fd, kAttributesXattr, word, sizeof word, 0);
    }
  }
  if (mode != (st.st_mode & 07777)) (void)::fchmod(fd, mode);
  if (times.last_access != 0 || times.last_write != 0) {
    timespec ts[2] = {TimeSpec(times.last_access), TimeSpec(times.last_write)};
    if (::futimens(fd, ts) != 0) return fail("futimens");
  }
  if (auto c = file_.Close(); !c) {
    OsError e = c.error();
    Abandon();
    return e;
  }
  if (::renameat(dir_->fd, temp_name_.c_str(), dir_->fd, name_.c_str()) != 0) return fail("rename");
  temp_name_.clear();
  dir_.reset();
  return {};
}

void OutputFile::Abandon() {
  (void)file_.Close();
  if (dir_ && !temp_name_.empty()) ::unlinkat(dir_->fd, temp_name_.c_str(), 0);
  temp_name_.clear();
  dir_.reset();
}

bool NoLinkBelow(std::u16string_view base, std::u16string_view target) {
  auto b = ToOsPath(base);
  auto t = ToOsPath(target);
  if (!b || !t) return false;
  std::string bs = *b;
  while (bs.size() > 1 && bs.back() == '/') bs.pop_back();
  const std::string& ts = *t;
  if (ts.compare(0, bs.size(), bs) != 0) return false;
  std::size_t pos = bs.size();
  for (;;) {
    while (pos < ts.size() && ts[pos] == '/') ++pos;
    std::size_t end = ts.find('/', pos);
    if (end == std::string::npos) return true;  // the rest is the file's own name
    struct stat st {};
    const std::string prefix = ts.substr(0, end);
    if (::lstat(prefix.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return false;
    pos = end;
  }
}

bool MakeFoldersPrivate(const std::vector<std::u16string>& folders) {
  bool ok = true;
  for (const auto& f : folders) {
    auto os = ToOsPath(f);
    if (!os) {
      ok = false;
      continue;
    }
    struct stat st {};
    if (::lstat(os->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Made 0777 less the umask a moment ago: keep what the umask left of the owner's bits.
    const mode_t mode = st.st_mode & 0700;
    if (mode != (st.st_mode & 07777) && ::chmod(os->c_str(), mode) != 0) ok = false;
  }
  return ok;
}

}  // namespace zk::platform
