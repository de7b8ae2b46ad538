// POSIX raw volumes: pread/pwrite on the device, mountinfo, FIEMAP, statvfs, syncfs.
#include "platform/raw_volume.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/file.h"
#include "platform/strings.h"

namespace zk::platform {

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
RawVolume::RawVolume(RawVolume&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
  other.size_ = 0;
}

RawVolume& RawVolume::operator=(RawVolume&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
    other.size_ = 0;
  }
  return *this;
}

RawVolume::~RawVolume() { Close(); }

// Any volume already held is closed first, even if the new open then fails. Only block devices and
// regular files are accepted, and errno tells the caller why on failure.
bool RawVolume::Open(const std::string& path, bool writable) {
  Close();
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the fstat error is kept across it.
    int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  uint64_t size = 0;
  if (S_ISBLK(st.st_mode)) {
    // st_size does not give a block device's capacity, so the kernel is asked. If that fails the
    // size is 0 and the range checks refuse every non-empty transfer.
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else {
    ::close(fd);
    errno = ENODEV;
    return false;
  }
  fd_ = fd;
  size_ = size;
  return true;
}

void RawVolume::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool RawVolume::ReadAt(uint64_t offset, void* buffer, std::size_t len) {
  // Comparing len with size_ - offset avoids the wrap that offset + len could have. With size_
  // 100, offset 90 and len 20, 20 > 10 is refused.
  if (fd_ < 0 || offset > size_ || len > size_ - offset || offset > static_cast<uint64_t>(LLONG_MAX))
    return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (len > 0) {
    ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the data ended before the range did. The caller gets the whole range or false,
    // and after false the buffer may be partly filled.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// The range is held to the size taken at Open, so writing cannot extend an image file. A failure
// may leave the first part of the range written.
bool RawVolume::WriteAt(uint64_t offset, const void* buffer, std::size_t len) {
  if (fd_ < 0 || offset > size_ || len > size_ - offset || offset > static_cast<uint64_t>(LLONG_MAX))
    return false;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (len > 0) {
    ssize_t n = ::pwrite(fd_, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool RawVolume::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so the value fits in a byte. For \040 the sum is 0 * 64 + 4 * 8 +
    // 0 = 32, a space. Anything else is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Sources such as "tmpfs" or "host:/share" fail the leading slash test. stat follows links, so a
// link to a block device counts.
bool IsRawCandidate(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
}

// True when mount point m covers path p: equal, or p continues with '/' after m.
bool Covers(const std::string& m, const std::string& p) {
  // The root already ends in the slash that the general test looks for after m, so "/home" would
  // fail there. That test keeps "/mnt/a" from covering "/mnt/ab".
  if (m == "/") return !p.empty() && p[0] == '/';
  return p.compare(0, m.size(), m) == 0 && (p.size() == m.size() || p[m.size()] == '/');
}

// The views point into line, so they last only as long as its text.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> f;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) f.push_back(line.substr(i, j - i));
    i = j;
  }
  return f;
}

}  // namespace

// Picks the longest mount point that covers absPath, then looks for a device or image file behind
// it. absPath must be absolute with links resolved, since the match is purely textual.
std::optional<MountEntry> FindMount(std::string_view text, const std::string& absPath) {
  std::optional<MountEntry> best;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto f = SplitFields(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::size_t dash = 0;
    // The number of optional fields varies, so the "-" is searched for from index 6, after the six
    // fixed fields. Zero can then stand for not found.
    for (std::size_t k = 6; k < f.size(); ++k)
      if (f[k] == "-") {
        dash = k;
        break;
      }
    if (f.size() < 5 || dash == 0 || dash + 2 >= f.size()) continue;
    MountEntry e;
    e.mountPoint = Unescape(f[4]);
    e.fsType = Unescape(f[dash + 1]);
    e.source = Unescape(f[dash + 2]);
    if (dash + 3 < f.size()) e.options = Unescape(f[dash + 3]);
    if (!Covers(e.mountPoint, absPath)) continue;
    // Later lines are mounted on top of earlier ones at the same point.
    if (!best || e.mountPoint.size() >= best->mountPoint.size()) best = std::move(e);
  }
  if (!best) return best;
  if (IsRawCandidate(best->source)) {
    best->device = best->source;
  } else {
    // A FUSE mount may carry its real source in an fsname= option. If several name a usable path,
    // the last wins; if none does, device keeps its default.
    std::string_view opts = best->options;
    std::size_t at = 0;
    while (at <= opts.size()) {
      std::size_t comma = opts.find(',', at);
      if (comma == std::string_view::npos) comma = opts.size();
      std::string_view o = opts.substr(at, comma - at);
      if (o.substr(0, 7) == "fsname=") {
        std::string cand(o.substr(7));
        if (IsRawCandidate(cand)) best->device = cand;
      }
      // For the last option comma equals the size, so at passes it and the loop ends.
      at = comma + 1;
    }
  }
  return best;
}

std::optional<MountEntry> MountOfPath(const std::u16string& path) {
  auto os_path = ToOsPath(path);
  if (!os_path || os_path->empty()) return std::nullopt;
  std::string p = *os_path;
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
    p = std::string(cwd) + "/" + p;
  }
  // Resolve the longest existing prefix (the path itself may already be gone).
  std::string head = p, tail;
  // For "/mnt/a/gone/x" where only "/mnt/a" exists, tail grows to "/x" and then "/gone/x" while
  // head shrinks to "/mnt/a". The resolved head plus tail is then matched.
  for (;;) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(head.c_str(), nullptr), &std::free);
    if (real) {
      p = std::string(real.get()) + tail;
      break;
    }
    std::size_t slash = head.find_last_of('/');
    // The root has no parent to fall back to, so the loop must stop here.
    if (slash == std::string::npos || head == "/") return std::nullopt;
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return FindMount(ss.str(), p);
}

// Resolves the links in the folder part only. A link in the last component stays as named, and
// that component need not exist.
std::optional<std::u16string> ResolvedPath(const std::u16string& path) {
  auto os_path = ToOsPath(path);
  if (!os_path || os_path->empty()) return std::nullopt;
  std::string p = *os_path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string folder, name;
  const std::size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = p;
  } else {
    folder = slash == 0 ? "/" : p.substr(0, slash);
    name = p.substr(slash + 1);
  }
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  std::string out = real.get();
  // Appending a dot name to the resolved folder would leave the result unresolved.
  if (name == "." || name == "..") {
    // The named folder itself: resolve it whole.
    std::unique_ptr<char, decltype(&std::free)> whole(::realpath(p.c_str(), nullptr), &std::free);
    if (!whole) return std::nullopt;
    out = whole.get();
  } else if (!name.empty()) {
    if (out != "/") out += '/';
    out += name;
  }
  auto wide = Utf8ToUtf16(out);
  if (!wide) return std::nullopt;
  return *wide;
}

bool SyncFileSystemOf(const std::u16string& path) {
  auto os_path = ToOsPath(path);
  if (!os_path) return false;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  int fd = ::open(os_path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace zk::platform
