// A private zark-service per test: its own socket and database in the test's scratch folder,
// reached by the client through the service-socket setting (ZARK_SERVICE_SOCKET).
#pragma once

#include <sys/types.h>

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
};

// True when something answers at the configured socket (a get that is not a transport
// failure).
bool ServiceAnswers();

}  // namespace zk::test
