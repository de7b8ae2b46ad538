// The Windows service's connection handling: the named pipe, the peer policy and one thread
// per connected client, so that an idle or slow client never holds up the others.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "registry_store.h"

namespace zk::service {

struct ServerOptions {
  std::wstring pipe_name;     // "\\.\pipe\NAME"
  int max_clients = 64;       // clients served at once; further ones wait in the pipe's queue
  int silent_ms = 3000;       // a client that sends nothing this long is dropped
  int io_timeout_ms = 10000;  // a request or reply that takes longer is dropped
  int idle_exit_ms = 0;       // with no client and no hold this long, Serve returns; 0 never
  // SIDs (string form) whose members may call besides this account, LocalSystem and the
  // administrators: the group of the setting service-group, and INTERACTIVE for the
  // machine-wide instance.
  std::vector<std::wstring> allowed_groups;
};

// Writes one line to stderr, and to the Application event log when running as a Windows
// service. Never given value data.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Chooses whether Log also writes to the event log.
void SetLogToEventLog(bool on);

// True when the process runs as LocalSystem.
bool RunningAsLocalSystem();

// The string form of a SID given as an account or group name, or as a SID string already;
// empty when unknown.
std::wstring SidStringOf(const std::wstring& name);

// Creates the first instance of the pipe; INVALID_HANDLE_VALUE with the error number in
// `error` on failure (ERROR_ACCESS_DENIED or ERROR_PIPE_BUSY when another server has the
// name).
HANDLE CreateFirstInstance(const ServerOptions& options, DWORD& error);

// Serves clients on the pipe (taking over `first`) until `stop` is signalled or the service
// has been idle for options.idle_exit_ms; then answers whoever is connected and returns.
// True when it stopped for being idle.
bool Serve(HANDLE first, HANDLE stop, const ServerOptions& options, RegistryStore& store);

}  // namespace zk::service
