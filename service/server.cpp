#include "server.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace zk::service {
namespace {

std::atomic<bool> g_syslog{false};

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t k = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    off += static_cast<size_t>(k);
  }
  return true;
}

// Reads exactly n bytes. 1 done, 0 clean end of stream before any byte, -1 failure.
int RecvAll(int fd, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::recv(fd, p + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k == 0) return got == 0 ? 0 : -1;
    if (k < 0) return -1;
    got += static_cast<size_t>(k);
  }
  return 1;
}

bool Reply(int fd, int32_t status) {
  Writer w;
  w.U32(static_cast<uint32_t>(status));
  return SendAll(fd, w.Frame());
}

// Answers one decoded request from an allowed peer.
std::vector<uint8_t> Answer(const Request& r, ValueStore& store, uid_t peer_uid) {
  Writer w;
  if (r.hive != kHiveLocalMachine || !KeyPathAllowed(r.key)) {
    Log("refused a key path outside the product key (procedure %u, uid %u)", r.procedure,
        static_cast<unsigned>(peer_uid));
    w.U32(static_cast<uint32_t>(kStatusAccessDenied));
    return w.Frame();
  }
  switch (r.procedure) {
    case kProcGetValue: {
      uint32_t type = 0, stored = 0;
      std::vector<uint8_t> data;
      int32_t st = store.Get(r.hive, r.key, r.name, r.capacity, type, stored, data);
      w.U32(static_cast<uint32_t>(st));
      if (st == kStatusOk || st == kStatusMoreData) {
        w.U32(type);
        w.U32(stored);
      }
      if (st == kStatusOk) w.Bytes(data.data(), data.size());
      break;
    }
    case kProcSetValue:
      w.U32(static_cast<uint32_t>(store.Set(r.hive, r.key, r.name, r.type, r.data)));
      break;
    case kProcDeleteValue:
      w.U32(static_cast<uint32_t>(store.Delete(r.hive, r.key, r.name)));
      break;
    case kProcListValues: {
      std::vector<ListedValue> values;
      int32_t st = store.List(r.hive, r.key, kMaxReply - 64, values);
      w.U32(static_cast<uint32_t>(st));
      if (st == kStatusOk || st == kStatusMoreData) {
        w.U32(static_cast<uint32_t>(values.size()));
        for (const auto& v : values) {
          w.Text(v.key);
          w.Text(v.name);
          w.U32(v.type);
          w.Bytes(v.data.data(), v.data.size());
        }
      }
      break;
    }
    default:
      w.U32(static_cast<uint32_t>(kStatusInvalid));
  }
  if (w.size() > kMaxReply) {  // cannot happen with the limits above; never send it
    Writer e;
    e.U32(static_cast<uint32_t>(kStatusServerError));
    return e.Frame();
  }
  return w.Frame();
}

// One connection: requests until the peer closes, a failure, or a malformed frame.
void ServeConnection(int fd, const ServerOptions& options, ValueStore& store) {
  timeval tv{};
  tv.tv_sec = options.io_timeout_ms / 1000;
  tv.tv_usec = (options.io_timeout_ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ucred cred{};
  socklen_t len = sizeof cred;
  bool allowed = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                 PeerAllowed(cred.uid, cred.gid, ::geteuid(), options.group);
  if (!allowed)
    Log("refused a peer (uid %u, pid %d)", static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
  std::vector<uint8_t> payload;
  while (true) {
    uint8_t head[4];
    if (RecvAll(fd, head, 4) != 1) break;
    uint32_t size = 0;
    Reader(head, 4).U32(size);
    if (!allowed) {
      Reply(fd, kStatusAccessDenied);
      break;
    }
    if (size > kMaxRequest) {
      Log("refused a request frame of %u bytes (limit %u)", size, kMaxRequest);
      Reply(fd, kStatusInvalid);
      break;
    }
    payload.resize(size);
    if (RecvAll(fd, payload.data(), size) != 1) break;
    std::optional<Request> request = DecodeRequest(payload.data(), payload.size());
    if (!request) {
      Log("refused a malformed request (uid %u)", static_cast<unsigned>(cred.uid));
      Reply(fd, kStatusInvalid);
      break;
    }
    if (!SendAll(fd, Answer(*request, store, cred.uid))) break;
  }
  ::close(fd);
}

}  // namespace

void SetLogToSyslog(bool use) {
  g_syslog = use;
  if (use) ::openlog("zark-service", LOG_PID, LOG_DAEMON);
}

void Log(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (g_syslog)
    ::syslog(LOG_NOTICE, "%s", line);
  else
    std::fprintf(stderr, "zark-service: %s\n", line);
}

bool PeerAllowed(uid_t uid, gid_t gid, uid_t own_uid, const std::optional<gid_t>& group) {
  if (uid == 0 || uid == own_uid) return true;
  if (!group) return false;
  if (gid == *group) return true;
  passwd pw{}, *found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == *group) return true;
  return false;
}

int ListenOn(const ServerOptions& options, std::string& error) {
  sockaddr_un addr{};
  if (options.socket_path.empty() || options.socket_path.size() >= sizeof addr.sun_path) {
    error = "socket path is empty or longer than " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, options.socket_path.data(), options.socket_path.size());
  // Create the socket without a window in which others could connect.
  mode_t old = ::umask(options.system ? 0111 : 0177);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 128) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void Serve(int listen_fd, int stop_fd, const ServerOptions& options, ValueStore& store) {
  std::mutex m;
  std::condition_variable cv;
  int active = 0;
  while (true) {
    {
      // At the cap, leave new peers in the backlog until a connection ends.
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return active < options.max_clients; });
    }
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Log("poll failed: %s", std::strerror(errno));
      break;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        Log("accept failed: %s", std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(m);
      ++active;
    }
    try {
      std::thread([fd, &options, &store, &m, &cv, &active] {
        ServeConnection(fd, options, store);
        std::lock_guard<std::mutex> lock(m);
        --active;
        cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      Log("cannot start a connection thread");
      ::close(fd);
      std::lock_guard<std::mutex> lock(m);
      --active;
    }
  }
  // Let the connections in progress finish (each is bounded by the I/O timeout).
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return active == 0; });
}

}  // namespace zk::service
