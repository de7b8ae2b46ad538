#include "service_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Asks the service not to end for being idle while this command runs. True when a service
// answered at all; one that does not know the request does not end by itself anyway.
bool TakeHold() { return ZkServiceHold() != ZK_SERVICE_UNAVAILABLE; }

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
  return ZkServiceGetValue(ZK_HIVE_LOCAL_MACHINE, ZK_PRODUCT_KEY, u"(probe)", buf, 0, &len, nullptr) != 1;
}

pid_t ServicePid() { return static_cast<pid_t>(ZkServiceProcessId()); }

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
