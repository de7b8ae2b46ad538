#include "service_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "zark/zark.h"

extern char** environ;

namespace zk::cli {
namespace {

constexpr uint32_t kLocalMachine = 0x80000002u;

std::string Setting(const char* name) {
  std::vector<char> buf(4096);
  int32_t n = ZkServiceSetting(name, buf.data(), static_cast<int32_t>(buf.size()));
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

std::string OwnFolder() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A socket address for `path`. Socket addresses hold at most 107 bytes; a longer path (a
// deep home folder) is reached through the open folder, as /proc/self/fd/N/NAME.
struct SocketName {
  sockaddr_un addr{};
  int folder_fd = -1;
  bool ok = false;
  explicit SocketName(const std::string& path) {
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
  ~SocketName() {
    if (folder_fd >= 0) ::close(folder_fd);
  }
  SocketName(const SocketName&) = delete;
  SocketName& operator=(const SocketName&) = delete;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// The connection that holds the service for the life of this command (see TakeHold).
int g_hold_fd = -1;

int ConnectToService(int timeout_ms) {
  SocketName name(ServiceSocket());
  if (!name.ok) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, name.get(), sizeof name.addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the service not to end for being idle while this command runs: the hold request
// (procedure 8 with an empty key and name) on a connection kept open until the process
// ends. True when a service answered at all; a service that does not know the request
// answers it with an error and does not end by itself anyway.
bool TakeHold() {
  if (g_hold_fd >= 0) {
    char c;
    ssize_t k = ::recv(g_hold_fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // still held
    ::close(g_hold_fd);
    g_hold_fd = -1;
  }
  int fd = ConnectToService(3000);
  if (fd < 0) return false;
  // Length 20, then version 1, procedure 8, hive, key length 0, name length 0.
  const uint32_t words[] = {20, 1, 8, kLocalMachine, 0, 0};
  uint8_t frame[sizeof words];
  for (size_t i = 0; i < sizeof words / 4; ++i)
    for (int b = 0; b < 4; ++b) frame[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(words[i] >> (8 * b));
  uint8_t reply[8];
  size_t got = 0;
  if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame)) {
    ssize_t k;
    while (got < sizeof reply && (k = ::recv(fd, reply + got, sizeof reply - got, 0)) > 0) got += static_cast<size_t>(k);
  }
  if (got == sizeof reply && reply[4] == 0 && reply[5] == 0 && reply[6] == 0 && reply[7] == 0) {
    g_hold_fd = fd;
    return true;
  }
  ::close(fd);
  return got == sizeof reply;
}

// True when the process has ended (gone, or a zombie nobody has reaped yet).
bool ProcessEnded(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool WaitFor(bool want_answer, int ms) {
  for (int waited = 0; waited < ms; waited += 25) {
    if (ServiceAnswers() == want_answer) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ServiceAnswers() == want_answer;
}

}  // namespace

std::string ServiceSocket() { return Setting("service-socket"); }

bool ServiceAnswers() {
  uint8_t buf[1];
  uint32_t len = 0;
  return ZkServiceGetValue(kLocalMachine, u"Software\\Morvane\\ZarkSC", u"(probe)", buf, 0, &len, nullptr) !=
         1;
}

pid_t ServicePid() {
  int fd = ConnectToService(3000);
  if (fd < 0) return -1;
  pid_t pid = -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
  ::close(fd);
  return pid;
}

std::string ServiceProgram() {
  std::string configured = Setting("service-program");
  if (!configured.empty()) return configured;
  // Installed side by side; in the build tree the daemon is in the sibling folder service/.
  for (const char* candidate : {"/zark-service", "/../service/zark-service"}) {
    std::string path = OwnFolder() + candidate;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return OwnFolder() + "/zark-service";
}

bool EnsureServiceRunning(std::string* error) {
  if (TakeHold()) return true;
  const std::string program = ServiceProgram();
  const std::string socket = ServiceSocket();
  const std::string database = Setting("service-database");
  if (::access(program.c_str(), X_OK) != 0) {
    if (error) *error = "no service answers and " + program + " cannot be run (setting service-program)";
    return false;
  }
  std::vector<std::string> args = {program, "--socket", socket};
  if (!database.empty()) args.insert(args.end(), {"--database", database});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // zark-service detaches by itself; its first process exits once the service is up.
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    if (error) *error = "cannot start " + program + ": " + std::strerror(errno);
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0 && code != 3) {  // 3: another instance won the race, which is fine
    if (error) *error = program + " did not start (exit code " + std::to_string(code) + ")";
    return false;
  }
  if (WaitFor(true, 3000) && TakeHold()) return true;
  if (error) *error = "zark-service started but does not answer on " + socket;
  return false;
}

bool StopService(std::string* error) {
  pid_t pid = ServicePid();
  if (pid <= 0) {
    if (error) *error = "no service listens on " + ServiceSocket();
    return false;
  }
  if (::kill(pid, SIGTERM) != 0) {
    if (error) *error = "cannot stop the service (pid " + std::to_string(pid) + "): " + std::strerror(errno);
    return false;
  }
  // Done only once the process has gone: until then it still holds the instance lock, and a
  // service started right after would step aside for it.
  for (int waited = 0; waited < 5000; waited += 25) {
    if (ProcessEnded(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (error) *error = "the service (pid " + std::to_string(pid) + ") did not stop within 5 s";
  return false;
}

}  // namespace zk::cli
