#include "server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zk::service {
namespace {

std::atomic<bool> g_syslog{false};

// Answers one decoded request from an allowed peer.
std::vector<uint8_t> Answer(const Request& r, ValueStore& store, uid_t peer_uid) {
  if (r.hive != kHiveLocalMachine || !KeyPathAllowed(r.key)) {
    Log("refused a key path outside the product key (procedure %u, uid %u)", r.procedure,
        static_cast<unsigned>(peer_uid));
    return EncodeStatusReply(kStatusAccessDenied);
  }
  std::vector<uint8_t> frame;
  switch (r.procedure) {
    case kProcGetValue: {
      uint32_t type = 0, stored = 0;
      std::vector<uint8_t> data;
      int32_t st = store.Get(r.hive, r.key, r.name, r.capacity, type, stored, data);
      frame = EncodeGetReply(st, type, stored, data);
      break;
    }
    case kProcSetValue:
      frame = EncodeStatusReply(store.Set(r.hive, r.key, r.name, r.type, r.data));
      break;
    case kProcDeleteValue:
      frame = EncodeStatusReply(store.Delete(r.hive, r.key, r.name));
      break;
    case kProcListValues: {
      std::vector<ListedValue> values;
      int32_t st = store.List(r.hive, r.key, kMaxReply - 64, values);
      frame = EncodeListReply(st, values);
      break;
    }
    default:
      frame = EncodeStatusReply(kStatusInvalid);
  }
  // Cannot happen with the limits above; never send it.
  if (frame.size() > 4 + size_t{kMaxReply}) return EncodeStatusReply(kStatusServerError);
  return frame;
}

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t, Clock::time_point now) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count());
}

// The status word of a reply frame (after the length prefix).
int32_t StatusOf(const std::vector<uint8_t>& frame) {
  uint32_t status = static_cast<uint32_t>(kStatusServerError);
  if (frame.size() >= 8) Reader(frame.data() + 4, 4).U32(status);
  return static_cast<int32_t>(status);
}

bool IsWrite(const Request& r) { return r.procedure == kProcSetValue || r.procedure == kProcDeleteValue; }

// One peer. A connection waits for a request (silent until its first byte arrives), has a
// reply under way, or holds the service (see kProcHold) until it closes.
struct Connection {
  int fd = -1;
  bool allowed = false;
  uid_t uid = 0;
  pid_t pid = 0;
  bool hold = false;
  uint8_t head[4] = {};
  size_t head_got = 0;
  std::vector<uint8_t> payload;  // what has come of the request's payload; it grows as it
  size_t payload_size = 0;       // arrives, so a peer that only announces a large request
  bool has_payload = false;      // costs nothing
  std::vector<uint8_t> out;      // the reply under way
  size_t out_sent = 0;
  bool close_after_reply = false;
  uint32_t events = 0;      // what the loop waits for on fd
  Clock::time_point since;  // accepted, last reply sent, or first byte of the request

  bool Silent() const { return !hold && head_got == 0 && out.empty(); }
};

class Loop {
 public:
  Loop(int listen_fd, int stop_fd, const ServerOptions& options, ValueStore& store)
      : listen_fd_(listen_fd), stop_fd_(stop_fd), options_(options), store_(store) {}
  ~Loop() {
    for (auto& [fd, c] : connections_) ::close(fd);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
  }

  bool Run();

 private:
  void Watch(Connection& c, uint32_t events);
  void AcceptAll(Clock::time_point now);
  bool EvictSilent();
  void Close(int fd);
  // Reads what the peer has sent; false when the connection was closed.
  bool ReadFrom(Connection& c, Clock::time_point now);
  void Queue(Connection& c, std::vector<uint8_t> reply, bool close_after);
  // Sends what the socket takes; false when the connection was closed.
  bool Flush(Connection& c, Clock::time_point now);
  void RunBatch(Clock::time_point now);
  void DropExpired(Clock::time_point now);

  int listen_fd_, stop_fd_;
  const ServerOptions& options_;
  ValueStore& store_;
  int epoll_fd_ = -1;
  bool accepting_ = false;
  bool draining_ = false;  // ending for being idle: the socket's name is gone
  std::unordered_map<int, Connection> connections_;
  std::vector<int> batch_;  // connections with a complete request, in arrival order
  Clock::time_point last_use_ = Clock::now();
};

void Loop::Watch(Connection& c, uint32_t events) {
  if (c.events == events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = c.fd;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.events = events;
}

void Loop::Close(int fd) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  connections_.erase(fd);
  last_use_ = Clock::now();
  if (!accepting_ && listen_fd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd_;
    accepting_ = ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) == 0;
  }
}

// At the connection cap the connection that has been silent longest makes room.
bool Loop::EvictSilent() {
  int oldest = -1;
  Clock::time_point when{};
  for (const auto& [fd, c] : connections_)
    if (c.Silent() && (oldest < 0 || c.since < when)) {
      oldest = fd;
      when = c.since;
    }
  if (oldest < 0) return false;
  Close(oldest);
  return true;
}

void Loop::AcceptAll(Clock::time_point now) {
  // A bounded number per round, so that the peers already in get their turn.
  for (int round = 0; round < 64; ++round) {
    if (static_cast<int>(connections_.size()) >= options_.max_clients && !EvictSilent()) {
      // Every connection is busy: leave new peers in the backlog until one ends.
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
      accepting_ = false;
      return;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        Log("accept failed: %s", std::strerror(errno));
        if (!EvictSilent()) {
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
          accepting_ = false;
        }
      }
      return;
    }
    Connection c;
    c.fd = fd;
    c.since = now;
    ucred cred{};
    socklen_t len = sizeof cred;
    c.allowed = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                PeerAllowed(cred.uid, cred.gid, ::geteuid(), options_.group);
    c.uid = cred.uid;
    c.pid = cred.pid;
    if (!c.allowed)
      Log("refused a peer (uid %u, pid %d)", static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    c.events = EPOLLIN;
    last_use_ = now;
    auto [it, added] = connections_.emplace(fd, std::move(c));
    // The request is usually there already.
    ReadFrom(it->second, now);
  }
}

void Loop::Queue(Connection& c, std::vector<uint8_t> reply, bool close_after) {
  c.out = std::move(reply);
  c.out_sent = 0;
  c.close_after_reply = close_after;
}

bool Loop::ReadFrom(Connection& c, Clock::time_point now) {
  if (c.hold) {
    // A holder only ever closes; anything it sends ends the hold as well.
    uint8_t b[64];
    ssize_t k = ::recv(c.fd, b, sizeof b, 0);
    if (k < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    Close(c.fd);
    return false;
  }
  if (!c.out.empty() || (c.has_payload && c.payload.size() == c.payload_size)) return true;
  while (true) {
    uint8_t chunk[65536];
    uint8_t* p;
    size_t want;
    if (c.head_got < 4) {
      p = c.head + c.head_got;
      want = 4 - c.head_got;
    } else {
      p = chunk;
      want = std::min(sizeof chunk, c.payload_size - c.payload.size());
    }
    ssize_t k = want ? ::recv(c.fd, p, want, 0) : 0;
    if (want && k < 0 && errno == EINTR) continue;
    if (want && k < 0 && errno == EAGAIN) return true;
    if (want && k <= 0) {  // the peer closed or failed; a half-sent request stores nothing
      Close(c.fd);
      return false;
    }
    if (c.head_got == 0 && k > 0) c.since = now;  // the request's clock starts
    if (c.head_got < 4) {
      c.head_got += static_cast<size_t>(k);
      if (c.head_got < 4) continue;
      uint32_t size = 0;
      Reader(c.head, 4).U32(size);
      if (!c.allowed) {
        Writer w;
        w.U32(static_cast<uint32_t>(kStatusAccessDenied));
        Queue(c, w.Frame(), true);
        return Flush(c, now);
      }
      if (size > kMaxRequest) {
        Log("refused a request frame of %u bytes (limit %u)", size, kMaxRequest);
        Writer w;
        w.U32(static_cast<uint32_t>(kStatusInvalid));
        Queue(c, w.Frame(), true);
        return Flush(c, now);
      }
      c.payload.clear();
      c.payload_size = size;
      c.has_payload = true;
    } else {
      c.payload.insert(c.payload.end(), chunk, chunk + k);
    }
    if (c.payload.size() == c.payload_size) {
      batch_.push_back(c.fd);
      return true;
    }
  }
}

bool Loop::Flush(Connection& c, Clock::time_point now) {
  while (c.out_sent < c.out.size()) {
    ssize_t k = ::send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno == EAGAIN) {
      Watch(c, EPOLLOUT);
      return true;
    }
    if (k <= 0) {
      Close(c.fd);
      return false;
    }
    c.out_sent += static_cast<size_t>(k);
  }
  if (c.close_after_reply) {
    Close(c.fd);
    return false;
  }
  // Ready for the next request on the same connection.
  c.out.clear();
  c.out.shrink_to_fit();
  c.out_sent = 0;
  c.head_got = 0;
  c.payload.clear();
  c.payload.shrink_to_fit();
  c.payload_size = 0;
  c.has_payload = false;
  c.since = now;
  Watch(c, EPOLLIN);
  return ReadFrom(c, now);
}

// Answers every complete request of this round. The writes among them share one commit, so
// that many clients cost one disk flush instead of one each; the replies go out only after
// the commit. Should the shared commit fail, each request is run again on its own.
void Loop::RunBatch(Clock::time_point now) {
  std::vector<int> fds;
  fds.swap(batch_);
  struct Item {
    int fd;
    std::optional<Request> request;
    std::vector<uint8_t> reply;
  };
  std::vector<Item> items;
  bool writes = false, durable = false;
  for (int fd : fds) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) continue;
    Connection& c = it->second;
    Item item{fd, DecodeRequest(c.payload.data(), c.payload.size()), {}};
    if (!item.request) {
      Log("refused a malformed request (uid %u)", static_cast<unsigned>(c.uid));
      Writer w;
      w.U32(static_cast<uint32_t>(kStatusInvalid));
      Queue(c, w.Frame(), true);
      Flush(c, now);
      continue;
    }
    if (item.request->procedure == kProcHold) {
      // A zark command keeps the service from ending while it runs. With no idle end there
      // is nothing to hold, and the connection simply closes after the reply. A service
      // that is ending answers nothing, so that the command starts a new one.
      if (draining_) {
        Close(fd);
        continue;
      }
      Writer w;
      w.U32(static_cast<uint32_t>(kStatusOk));
      const bool keep = options_.idle_exit_ms > 0;
      Queue(c, w.Frame(), !keep);
      if (Flush(c, now) && keep) c.hold = true;
      continue;
    }
    if (IsWrite(*item.request)) {
      writes = true;
      if (!IsListKey(item.request->key)) durable = true;
    }
    items.push_back(std::move(item));
  }
  if (items.empty()) return;
  bool shared = writes && items.size() > 1 && store_.Begin(durable);
  bool failed = false;
  for (auto& item : items) {
    if (!shared && IsWrite(*item.request)) store_.SetDurable(!IsListKey(item.request->key));
    item.reply = Answer(*item.request, store_, connections_[item.fd].uid);
    if (StatusOf(item.reply) == kStatusServerError) failed = true;
  }
  if (shared && (failed || !store_.Commit())) {
    store_.Rollback();
    for (auto& item : items) {
      if (IsWrite(*item.request)) store_.SetDurable(!IsListKey(item.request->key));
      item.reply = Answer(*item.request, store_, connections_[item.fd].uid);
    }
  }
  for (auto& item : items) {
    auto it = connections_.find(item.fd);
    if (it == connections_.end()) continue;
    Queue(it->second, std::move(item.reply), false);
    Flush(it->second, now);
  }
}

void Loop::DropExpired(Clock::time_point now) {
  std::vector<int> expired;
  for (const auto& [fd, c] : connections_) {
    if (c.hold) continue;
    int limit = c.Silent() ? options_.silent_ms : options_.io_timeout_ms;
    if (MsSince(c.since, now) > limit) expired.push_back(fd);
  }
  for (int fd : expired) Close(fd);
}

bool Loop::Run() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) {
    Log("epoll: %s", std::strerror(errno));
    return false;
  }
  for (int fd : {listen_fd_, stop_fd_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  }
  accepting_ = true;
  bool stopping = false;
  Clock::time_point stop_at{}, last_scan = Clock::now();
  std::vector<epoll_event> events(256);
  while (true) {
    int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 100);
    if (n < 0 && errno != EINTR) {
      Log("epoll_wait failed: %s", std::strerror(errno));
      return false;
    }
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<size_t>(i)].data.fd;
      const uint32_t what = events[static_cast<size_t>(i)].events;
      if (fd == stop_fd_) {
        stopping = true;
        continue;
      }
      if (fd == listen_fd_) {
        AcceptAll(now);
        continue;
      }
      auto it = connections_.find(fd);
      if (it == connections_.end()) continue;
      if (what & EPOLLOUT) {
        if (!Flush(it->second, now)) continue;
      } else if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        ReadFrom(it->second, now);
      }
    }
    while (!batch_.empty()) RunBatch(now);
    if (MsSince(last_scan, now) >= 100) {
      DropExpired(now);
      last_scan = now;
    }
    if (!stopping && !draining_ && options_.idle_exit_ms > 0 && connections_.empty() &&
        MsSince(last_use_, now) >= options_.idle_exit_ms) {
      // Take the name away first, so that nobody else connects, then answer whoever got into
      // the backlog before that.
      ::unlink(options_.socket_path.c_str());
      draining_ = true;
      AcceptAll(now);
    }
    if (draining_ && connections_.empty()) break;
    if (stopping) {
      if (stop_at == Clock::time_point{}) {
        stop_at = now;
        if (accepting_) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
        accepting_ = false;
        listen_fd_ = -1;
        std::vector<int> quiet;
        for (const auto& [fd, c] : connections_)
          if (c.Silent() || c.hold) quiet.push_back(fd);
        for (int fd : quiet) Close(fd);
      }
      // Requests and replies under way get a short while to finish.
      if (connections_.empty() || MsSince(stop_at, now) > 2000) break;
    }
  }
  return draining_;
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

SocketName::SocketName(const std::string& path) {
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

SocketName::~SocketName() {
  if (folder_fd >= 0) ::close(folder_fd);
}

int ListenOn(const ServerOptions& options, std::string& error) {
  SocketName name(options.socket_path);
  if (!name.ok) {
    error = options.socket_path.empty() ? "no socket path" : "cannot reach the socket's folder";
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // Create the socket without a window in which others could connect; then open it to the
  // group, whose members the peer check admits.
  mode_t old = ::umask(options.system ? 0111 : 0177);
  int rc = ::bind(fd, name.get(), sizeof name.addr);
  ::umask(old);
  if (rc == 0 && options.group && !options.system &&
      (::chown(options.socket_path.c_str(), static_cast<uid_t>(-1), *options.group) != 0 ||
       ::chmod(options.socket_path.c_str(), 0660) != 0)) {
    error = "cannot give the socket to group " + std::to_string(*options.group) + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(options.socket_path.c_str());
    return -1;
  }
  if (rc != 0 || ::listen(fd, SOMAXCONN) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

bool Serve(int listen_fd, int stop_fd, const ServerOptions& options, ValueStore& store) {
  Loop loop(listen_fd, stop_fd, options, store);
  return loop.Run();
}

}  // namespace zk::service
