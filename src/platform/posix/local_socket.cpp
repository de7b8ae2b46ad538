#include "platform/local_socket.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/settings.h"

namespace zk::platform {

LocalSocket::~LocalSocket() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

LocalSocket& LocalSocket::operator=(LocalSocket&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = o.handle_;
    timeout_ms_ = o.timeout_ms_;
    o.handle_ = kInvalid;
  }
  return *this;
}

bool LocalSocket::SendAll(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t k = ::send(static_cast<int>(handle_), p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool LocalSocket::RecvAll(void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    ssize_t k = ::recv(static_cast<int>(handle_), p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

bool IsPrivateFolder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

static std::string HomeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

static std::string TmpFallbackFolder() { return "/tmp/zark-" + std::to_string(::geteuid()); }

static std::string HomeFallbackFolder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return std::string(xdg) + "/zark";
  return HomeFolder() + "/.cache/zark";
}

// The folder of the socket when XDG_RUNTIME_DIR is unset: /tmp/zark-<uid> when it is (or can
// now be made) a private folder of this user. Anybody can create that name first, so when it
// is somebody else's, or open to others, the socket moves to a folder under the user's home
// that no other user can take.
static std::string FallbackFolder() {
  const std::string tmp = TmpFallbackFolder();
  ::mkdir(tmp.c_str(), 0700);  // EEXIST leaves the folder as it is, whoever made it
  if (IsPrivateFolder(tmp)) return tmp;
  const std::string home = HomeFallbackFolder();
  const std::string parent = home.substr(0, home.rfind('/'));
  ::mkdir(parent.c_str(), 0700);
  ::mkdir(home.c_str(), 0700);
  return home;
}

bool IsFallbackSocketPath(const std::string& path) {
  for (const std::string& folder : {TmpFallbackFolder() + "/", HomeFallbackFolder() + "/"})
    if (path.compare(0, folder.size(), folder) == 0 && path.find('/', folder.size()) == std::string::npos)
      return true;
  return false;
}

static std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// A socket address for `path`. Socket addresses hold at most 107 bytes; a longer path (a
// deep home folder) is reached through the open folder, as /proc/self/fd/N/NAME.
struct SocketName {
  sockaddr_un addr{};
  int folder_fd = -1;
  bool ok = false;
  explicit SocketName(const std::string& path) {
    std::string use = path;
    if (path.size() >= sizeof addr.sun_path) {
      auto slash = path.rfind('/');
      if (slash == std::string::npos) return;
      folder_fd = ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder_fd < 0) return;
      use = "/proc/self/fd/" + std::to_string(folder_fd) + path.substr(slash);
    }
    if (path.empty() || use.size() >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, use.data(), use.size());
    ok = true;
  }
  ~SocketName() {
    if (folder_fd >= 0) ::close(folder_fd);
  }
  SocketName(const SocketName&) = delete;
  SocketName& operator=(const SocketName&) = delete;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

}  // namespace

LocalSocket ConnectLocal(const std::string& path, int timeout_ms) {
  SocketName name(path);
  if (!name.ok) return {};
  if (IsFallbackSocketPath(path) && !IsPrivateFolder(Parent(path))) return {};
  LocalSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return {};
  const int fd = static_cast<int>(s.handle());
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  do {
    rc = ::connect(fd, name.get(), sizeof name.addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  // Values (password checks among them) go only to a service run by this user or by root.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return {};
  if (cred.uid != 0 && cred.uid != ::geteuid()) return {};
  return s;
}

bool LocalSocket::PeerStillThere() const {
  if (handle_ < 0) return false;
  char c;
  const ssize_t k = ::recv(static_cast<int>(handle_), &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int64_t LocalSocket::PeerProcessId() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (handle_ < 0 || ::getsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return -1;
  return cred.pid;
}

std::string DefaultServiceSocketPath() {
  if (RunningAsRoot()) return "/run/zark/QELM.sock";
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
    return std::string(xdg) + "/zark/QELM.sock";
  return FallbackFolder() + "/QELM.sock";
}

std::string DefaultServiceDatabasePath() {
  if (RunningAsRoot()) return "/var/lib/zark/values.db";
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
    return std::string(xdg) + "/zark/values.db";
  return HomeFolder() + "/.local/state/zark/values.db";
}

std::string ServiceSocketPath() {
  // The default may create the fallback folder: only when no setting names a socket.
  if (auto configured = GetSetting("service-socket")) return *configured;
  return DefaultServiceSocketPath();
}

std::string ServiceDatabasePath() { return SettingString("service-database", DefaultServiceDatabasePath()); }

}  // namespace zk::platform
