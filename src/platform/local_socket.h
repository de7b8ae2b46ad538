// Local stream connections for the service link: connect to the service's endpoint, send and
// receive whole buffers with a deadline, and the default places of the service's endpoint and
// store. Only the client side lives here; the service owns its listening end.
//
// POSIX: Unix domain sockets; the endpoint is a socket path and the store an SQLite file.
// Windows: named pipes; the endpoint ("socket path" below) is a local pipe name
// "\\.\pipe\NAME", default "\\.\pipe\QELM", and the store a registry key, default
// "HKEY_LOCAL_MACHINE\Software\Morvane\ZarkSC".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::platform {

// An open connection; closes itself. Invalid when the connect failed. The handle is a file
// descriptor on POSIX and a pipe HANDLE on Windows.
class LocalSocket {
 public:
  using Handle = intptr_t;
  static constexpr Handle kInvalid = -1;

  LocalSocket() = default;
  // Takes ownership of `handle`; sends and receives wait at most timeout_ms each, 0 for no
  // limit (POSIX keeps the deadlines in the socket's options instead and ignores the value).
  explicit LocalSocket(Handle handle, int timeout_ms = 0) : handle_(handle), timeout_ms_(timeout_ms) {}
  ~LocalSocket();
  LocalSocket(LocalSocket&& o) noexcept : handle_(o.handle_), timeout_ms_(o.timeout_ms_) {
    o.handle_ = kInvalid;
  }
  LocalSocket& operator=(LocalSocket&& o) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  bool valid() const { return handle_ >= 0; }
  Handle handle() const { return handle_; }

  // Sends all n bytes; false on any failure or when the deadline passes.
  bool SendAll(const void* data, size_t n);
  // Receives exactly n bytes; false on end of stream, failure or deadline.
  bool RecvAll(void* data, size_t n);
  // True while the other end has not closed the connection (nothing is read).
  bool PeerStillThere() const;
  // The process id of the other end, or -1.
  int64_t PeerProcessId() const;

 private:
  Handle handle_ = kInvalid;
  int timeout_ms_ = 0;
};

// Connects to the socket at `path` with send and receive deadlines of timeout_ms each.
// Refuses (returns an invalid socket) when the path does not fit a socket address, when the
// socket's folder is a private fallback folder that is not ours (see ServiceSocketPath), or
// when the process at the other end runs as neither this user nor root.
// Windows: `path` must be a local pipe name ("\\.\pipe\NAME"); a busy pipe is waited for
// up to timeout_ms; the server process must run as this user, as LocalSystem or with the
// Administrators group (its token, or the pipe's owner when the token is closed to us).
// The service may identify the caller but not act as it.
LocalSocket ConnectLocal(const std::string& path, int timeout_ms);

// True when `folder` is a real folder (not a link) owned by this user with no access for
// group or others. The per-user fallback folders must pass this before use. Windows has no
// fallback folders: always false there.
bool IsPrivateFolder(const std::string& folder);

// True when the process runs as root (effective user 0); on Windows as LocalSystem or with
// the Administrators group enabled.
bool RunningAsRoot();

// The default socket path: as root "/run/zark/QELM.sock"; otherwise
// "$XDG_RUNTIME_DIR/zark/QELM.sock". Without XDG_RUNTIME_DIR, "/tmp/zark-<uid>/QELM.sock"
// when that folder is a private folder of this user (it is made when missing), else
// "$XDG_CACHE_HOME/zark/QELM.sock" (or "~/.cache/zark/QELM.sock"), since another user can
// take the name in /tmp first. Windows: "\\.\pipe\QELM".
std::string DefaultServiceSocketPath();

// The default database path: as root "/var/lib/zark/values.db"; otherwise
// "$XDG_STATE_HOME/zark/values.db", or "~/.local/state/zark/values.db". Windows: the
// registry key "HKEY_LOCAL_MACHINE\Software\Morvane\ZarkSC".
std::string DefaultServiceDatabasePath();

// The socket path in use: the setting `service-socket`, else the default.
std::string ServiceSocketPath();

// The database path in use: the setting `service-database`, else the default.
std::string ServiceDatabasePath();

// True when `path` lies directly in one of the per-user fallback folders of this user
// ("/tmp/zark-<uid>/" or the one under the home folder); such a folder must be private.
// Always false on Windows.
bool IsFallbackSocketPath(const std::string& path);

}  // namespace zk::platform
