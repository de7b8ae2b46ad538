// Local (Unix domain) stream sockets for the service link: connect to a socket path, send and
// receive whole buffers with a deadline, and the default places of the service's socket and
// database. Only the client side lives here; the daemon owns its listening socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::platform {

// An open connection; closes itself. Invalid (fd < 0) when the connect failed.
class LocalSocket {
 public:
  LocalSocket() = default;
  explicit LocalSocket(int fd) : fd_(fd) {}
  ~LocalSocket();
  LocalSocket(LocalSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LocalSocket& operator=(LocalSocket&& o) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends all n bytes; false on any failure or when the deadline passes.
  bool SendAll(const void* data, size_t n);
  // Receives exactly n bytes; false on end of stream, failure or deadline.
  bool RecvAll(void* data, size_t n);
  // True while the other end has not closed the connection (nothing is read).
  bool PeerStillThere() const;
  // The process id of the other end, or -1.
  int64_t PeerProcessId() const;

 private:
  int fd_ = -1;
};

// Connects to the socket at `path` with send and receive deadlines of timeout_ms each.
// Refuses (returns an invalid socket) when the path does not fit a socket address, when the
// socket's folder is a private fallback folder that is not ours (see ServiceSocketPath), or
// when the process at the other end runs as neither this user nor root.
LocalSocket ConnectLocal(const std::string& path, int timeout_ms);

// True when `folder` is a real folder (not a link) owned by this user with no access for
// group or others. The per-user fallback folders must pass this before use.
bool IsPrivateFolder(const std::string& folder);

// True when the process runs as root (effective user 0).
bool RunningAsRoot();

// The default socket path: as root "/run/zark/QELM.sock"; otherwise
// "$XDG_RUNTIME_DIR/zark/QELM.sock". Without XDG_RUNTIME_DIR, "/tmp/zark-<uid>/QELM.sock"
// when that folder is a private folder of this user (it is made when missing), else
// "$XDG_CACHE_HOME/zark/QELM.sock" (or "~/.cache/zark/QELM.sock"), since another user can
// take the name in /tmp first.
std::string DefaultServiceSocketPath();

// The default database path: as root "/var/lib/zark/values.db"; otherwise
// "$XDG_STATE_HOME/zark/values.db", or "~/.local/state/zark/values.db".
std::string DefaultServiceDatabasePath();

// The socket path in use: the setting `service-socket`, else the default.
std::string ServiceSocketPath();

// The database path in use: the setting `service-database`, else the default.
std::string ServiceDatabasePath();

// True when `path` lies directly in one of the per-user fallback folders of this user
// ("/tmp/zark-<uid>/" or the one under the home folder); such a folder must be private.
bool IsFallbackSocketPath(const std::string& path);

}  // namespace zk::platform
