// A private zark-service per test: its own socket and database in the test's scratch folder,
// reached by the client through the service-socket setting (ZARK_SERVICE_SOCKET). On Windows
// the socket is a pipe named after the folder and the database a registry key of its own
// under HKEY_LOCAL_MACHINE\Software\Morvane\ZarkSC-Test, removed with the fixture.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace zk::test {

class Daemon {
 public:
  // Points the client at `folder`/QELM.sock; `extra` are more daemon options (e.g. --system).
  explicit Daemon(const std::filesystem::path& folder, std::vector<std::string> extra = {});
  ~Daemon();

  // Starts the daemon in the foreground and waits until it answers. False when it does not.
  bool Start();
  // Leaves the database to the daemon's default (no --database) from the next Start on.
  void UseDefaultDatabase() { database_.clear(); }
  // Sends the signal and reaps the process.
  void Kill(int signal);
  // Waits up to timeout_ms for the daemon to end by itself; true (and reaped) when it did.
  bool Ended(int timeout_ms);
  pid_t pid() const { return pid_; }
  std::string socket() const { return socket_.string(); }
  std::string database() const { return database_.string(); }

 private:
  std::filesystem::path socket_, database_;
  std::vector<std::string> extra_;
  pid_t pid_ = -1;
  intptr_t process_ = 0;  // Windows: the process handle
};

// True when something answers at the configured socket (a get that is not a transport
// failure).
bool ServiceAnswers();

}  // namespace zk::test
