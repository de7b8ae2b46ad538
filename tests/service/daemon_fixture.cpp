#include "daemon_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "service/service_client.h"

namespace zk::test {

bool ServiceAnswers() {
  uint8_t buf[4];
  uint32_t len = 0;
  return service::ServiceGetValue(service::kHiveLocalMachine, u"Software\\Morvane\\ZarkSC", u"(probe)", buf,
                                  sizeof buf, &len) != service::kStatusTransport;
}

// Socket addresses hold at most 107 bytes, so the socket lives in a short folder of its own
// under the build tree, named after the scratch folder.
static std::filesystem::path SocketFolder(const std::filesystem::path& folder) {
  auto dir = BuildDir() / "sock" / std::to_string(std::hash<std::string>{}(folder.string()) % 100000000);
  std::filesystem::create_directories(dir);
  return dir;
}

Daemon::Daemon(const std::filesystem::path& folder, std::vector<std::string> extra)
    : socket_(SocketFolder(folder) / "QELM.sock"), database_(folder / "values.db"), extra_(std::move(extra)) {
  ::setenv("ZARK_SERVICE_SOCKET", socket_.c_str(), 1);
}

Daemon::~Daemon() {
  Kill(SIGTERM);
  ::unsetenv("ZARK_SERVICE_SOCKET");
}

bool Daemon::Start() {
  std::string program = (BuildDir() / "service" / "zark-service").string();
  std::vector<std::string> args = {program,          "--foreground", "--socket",
                                   socket_.string(), "--database",   database_.string()};
  args.insert(args.end(), extra_.begin(), extra_.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    if (ServiceAnswers()) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void Daemon::Kill(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool Daemon::Ended(int timeout_ms) {
  for (int waited = 0; pid_ > 0; waited += 20) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zk::test
