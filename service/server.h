// The daemon's connection handling: the listening socket, the peer policy and one thread per
// connection up to a cap, each answering requests of the wire protocol.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "value_store.h"

namespace zk::service {

struct ServerOptions {
  std::string socket_path;
  bool system = false;         // system-wide: the socket is open to all, the policy decides
  std::optional<gid_t> group;  // peers in this group are allowed too
  int max_clients = 64;        // connections served at once; more wait in the backlog
  int io_timeout_ms = 10000;   // a peer silent this long is dropped
};

// Writes one line to stderr (foreground) or syslog. Never given value data.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Chooses where Log writes.
void SetLogToSyslog(bool syslog);

// Whether a peer of these credentials may use the service run by `own_uid`: the same user,
// root, or a member of the configured group.
bool PeerAllowed(uid_t uid, gid_t gid, uid_t own_uid, const std::optional<gid_t>& group);

// Binds and listens on the socket path (the folder must exist). Returns the socket or -1
// with the reason in `error`.
int ListenOn(const ServerOptions& options, std::string& error);

// Serves connections on `listen_fd` until `stop_fd` becomes readable; then stops accepting,
// lets the connections in progress finish and returns.
void Serve(int listen_fd, int stop_fd, const ServerOptions& options, ValueStore& store);

}  // namespace zk::service
