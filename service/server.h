// The daemon's connection handling: the listening socket, the peer policy and one event loop
// that serves every connection, so that an idle or slow peer never holds up the others.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include "value_store.h"

namespace zk::service {

struct ServerOptions {
  std::string socket_path;
  bool system = false;         // system-wide: the socket is open to all, the policy decides
  std::optional<gid_t> group;  // peers in this group are allowed too (and the socket is theirs)
  int max_clients = 1024;      // connections open at once; then the longest silent one goes
  int silent_ms = 3000;        // a connection that has sent nothing this long is dropped
  int io_timeout_ms = 10000;   // a request or reply that takes longer is dropped
  int idle_exit_ms = 0;        // with no connection and no hold this long, Serve returns; 0 never
};

// A socket address for `path`. Socket addresses hold at most 107 bytes; a longer path (a
// deep home folder) is reached through the open folder, as /proc/self/fd/N/NAME.
struct SocketName {
  sockaddr_un addr{};
  int folder_fd = -1;
  bool ok = false;
  explicit SocketName(const std::string& path);
  ~SocketName();
  SocketName(const SocketName&) = delete;
  SocketName& operator=(const SocketName&) = delete;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// Writes one line to stderr (foreground) or syslog. Never given value data.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Chooses where Log writes.
void SetLogToSyslog(bool syslog);

// Whether a peer of these credentials may use the service run by `own_uid`: the same user,
// root, or a member of the configured group.
bool PeerAllowed(uid_t uid, gid_t gid, uid_t own_uid, const std::optional<gid_t>& group);

// Binds and listens on the socket path (the folder must exist). The socket is open to its
// owner only, to the group as well when one is configured, and to everybody for the
// system-wide service. Returns the socket or -1 with the reason in `error`.
int ListenOn(const ServerOptions& options, std::string& error);

// Serves connections on `listen_fd` until `stop_fd` becomes readable or the service has been
// idle for options.idle_exit_ms; then stops accepting, finishes the replies under way and
// returns. Returns true when it stopped for being idle.
bool Serve(int listen_fd, int stop_fd, const ServerOptions& options, ValueStore& store);

}  // namespace zk::service
