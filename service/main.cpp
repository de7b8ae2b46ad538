// zark-service: keeps the machine-wide values of the Zark engine and answers the service
// link's get, set and delete calls over a local socket.
//
//   zark-service [--socket PATH] [--database PATH] [--idle-seconds N] [--foreground] [--system]
//
// Without options it serves the current user: socket $XDG_RUNTIME_DIR/zark/QELM.sock (or a
// private fallback folder), database $XDG_STATE_HOME/zark/values.db (or
// ~/.local/state/zark/values.db); run as root, or with --system, /run/zark/QELM.sock and
// /var/lib/zark/values.db. The settings service-socket, service-database, service-group and
// service-idle-seconds change these. Exit codes: 0 stopped cleanly (or ended for being idle),
// 1 failure, 2 bad command line, 3 another instance already serves the socket.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/local_socket.h"
#include "platform/settings.h"
#include "server.h"
#include "value_store.h"

namespace {

using namespace zk::service;

constexpr int kExitAlreadyRunning = 3;
int g_stop_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  int saved = errno;
  char c = 1;
  (void)!::write(g_stop_pipe[1], &c, 1);
  errno = saved;
}

void Usage(FILE* to) {
  std::fputs(
      "usage: zark-service [--socket PATH] [--database PATH] [--idle-seconds N] [--foreground]\n"
      "                    [--system]\n"
      "Keeps the machine-wide values of the Zark engine and answers its service calls.\n"
      "  --socket PATH     socket to listen on (setting service-socket)\n"
      "  --database PATH   SQLite database of the values (setting service-database)\n"
      "  --idle-seconds N  end after N seconds without calls and without a running zark\n"
      "                    command (setting service-idle-seconds, default 60; 0 never;\n"
      "                    with --system the default is 0)\n"
      "  --foreground      stay attached to the terminal and log to stderr\n"
      "  --system          system-wide instance: /run/zark/QELM.sock, /var/lib/zark/values.db\n"
      "Peers must run as this user, as root, or be in the group of the setting service-group\n"
      "(the socket then belongs to that group, mode 0660).\n",
      to);
}

std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the folder and its missing parents with the given mode.
bool MakeFolders(const std::string& folder, mode_t mode) {
  if (folder.empty()) return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeFolders(Parent(folder), 0755) && Parent(folder) != folder) return false;
  return ::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
}

// True when something answers on the socket path.
bool SomeoneListens(const std::string& path) {
  SocketName name(path);
  if (!name.ok) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, name.get(), sizeof name.addr) == 0;
  ::close(fd);
  return ok;
}

// Tells the waiting parent how start-up went (one status byte, then a message).
void Report(int fd, int code, const std::string& message) {
  if (fd < 0) {
    if (!message.empty()) Log("%s", message.c_str());
    return;
  }
  std::string m = std::string(1, static_cast<char>(code)) + message;
  (void)!::write(fd, m.data(), m.size());
  ::close(fd);
}

int Run(const ServerOptions& options, const std::string& database, int report_fd) {
  const std::string folder = Parent(options.socket_path);
  if (zk::platform::IsFallbackSocketPath(options.socket_path)) {
    MakeFolders(folder, 0700);
    if (!zk::platform::IsPrivateFolder(folder)) {
      Report(report_fd, 1, folder + " is not a private folder of this user; refusing to use it");
      return 1;
    }
  } else {
    // The group must be able to pass through a folder made here to reach the socket.
    const bool made = ::access(folder.c_str(), F_OK) != 0;
    if (!MakeFolders(folder, options.system ? 0755 : options.group ? 0710 : 0700)) {
      Report(report_fd, 1, "cannot create " + folder + ": " + std::strerror(errno));
      return 1;
    }
    if (made && options.group && !options.system)
      (void)!::chown(folder.c_str(), static_cast<uid_t>(-1), *options.group);
  }
  // One instance per socket: the lock is held for the life of the process. An instance that
  // has just ended for being idle may still hold it for a moment: wait for it unless the
  // socket answers.
  const std::string lock_path = options.socket_path + ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    Report(report_fd, 1, "cannot open " + lock_path + ": " + std::strerror(errno));
    return 1;
  }
  for (int waited = 0; ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0; waited += 20) {
    if (waited >= 3000 || SomeoneListens(options.socket_path)) {
      Report(report_fd, kExitAlreadyRunning, "another zark-service already serves " + options.socket_path);
      return kExitAlreadyRunning;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  struct stat st {};
  if (::lstat(options.socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      Report(report_fd, 1, options.socket_path + " exists and is not a socket");
      return 1;
    }
    if (SomeoneListens(options.socket_path)) {
      Report(report_fd, kExitAlreadyRunning, "another process already serves " + options.socket_path);
      return kExitAlreadyRunning;
    }
    ::unlink(options.socket_path.c_str());  // left behind by a killed instance
  }
  if (!MakeFolders(Parent(database), 0700)) {
    Report(report_fd, 1, "cannot create the folder of " + database + ": " + std::strerror(errno));
    return 1;
  }
  ValueStore store(database);
  if (!store.ok()) {
    Report(report_fd, 1, "cannot open " + database + ": " + store.error());
    return 1;
  }
  std::string error;
  int listen_fd = ListenOn(options, error);
  if (listen_fd < 0) {
    Report(report_fd, 1, "cannot listen on " + options.socket_path + ": " + error);
    return 1;
  }
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    Report(report_fd, 1, std::string("pipe: ") + std::strerror(errno));
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  Report(report_fd, 0, "");
  Log("serving %s (database %s)", options.socket_path.c_str(), database.c_str());
  const bool idle = Serve(listen_fd, g_stop_pipe[0], options, store);
  ::close(listen_fd);
  if (!idle) ::unlink(options.socket_path.c_str());  // when idle, Serve has already let it go
  if (idle)
    Log("ended after %d s without calls", options.idle_exit_ms / 1000);
  else
    Log("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path, database, idle_seconds;
  bool foreground = false, system = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--socket") {
      if (!value(socket_path)) return Usage(stderr), 2;
    } else if (a == "--database") {
      if (!value(database)) return Usage(stderr), 2;
    } else if (a == "--idle-seconds") {
      if (!value(idle_seconds)) return Usage(stderr), 2;
    } else if (a.rfind("--idle-seconds=", 0) == 0) {
      idle_seconds = a.substr(15);
    } else if (a.rfind("--socket=", 0) == 0) {
      socket_path = a.substr(9);
    } else if (a.rfind("--database=", 0) == 0) {
      database = a.substr(11);
    } else if (a == "--foreground") {
      foreground = true;
    } else if (a == "--system") {
      system = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zark-service: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  ServerOptions options;
  options.system = system;
  if (socket_path.empty())
    socket_path = system ? zk::platform::SettingString("service-socket", "/run/zark/QELM.sock")
                         : zk::platform::ServiceSocketPath();
  if (database.empty())
    database = system ? zk::platform::SettingString("service-database", "/var/lib/zark/values.db")
                      : zk::platform::ServiceDatabasePath();
  // The daemon leaves its starting folder, so relative paths are fixed against it now.
  {
    std::error_code ec;
    auto abs_socket = std::filesystem::absolute(socket_path, ec);
    if (!ec) socket_path = abs_socket.string();
    auto abs_database = std::filesystem::absolute(database, ec);
    if (!ec) database = abs_database.string();
  }
  options.socket_path = socket_path;
  {
    const std::string given =
        !idle_seconds.empty() ? idle_seconds : zk::platform::SettingString("service-idle-seconds", "");
    long seconds = system ? 0 : 60;
    if (!given.empty()) {
      char* end = nullptr;
      errno = 0;
      seconds = std::strtol(given.c_str(), &end, 10);
      if (errno || !end || *end || seconds < 0 || seconds > 20 * 86400) {
        std::fprintf(stderr, "zark-service: bad idle time '%s' (whole seconds up to 20 days, 0 = never)\n",
                     given.c_str());
        return 2;
      }
    }
    options.idle_exit_ms = static_cast<int>(seconds) * 1000;
  }
  // Every connection is a descriptor: take what the system allows and keep a few spare.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  options.max_clients = static_cast<int>(zk::platform::SettingInt("service-max-clients", 1024));
  if (files.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(options.max_clients) + 32 > files.rlim_cur)
    options.max_clients = static_cast<int>(files.rlim_cur) - 32;
  if (options.max_clients < 1) options.max_clients = 1;
  if (auto g = zk::platform::GetSetting("service-group"); g && !g->empty()) {
    group* gr = ::getgrnam(g->c_str());
    char* end = nullptr;
    unsigned long n = std::strtoul(g->c_str(), &end, 10);
    if (gr)
      options.group = gr->gr_gid;
    else if (end && *end == '\0')
      options.group = static_cast<gid_t>(n);
    else {
      std::fprintf(stderr, "zark-service: unknown group '%s' (setting service-group)\n", g->c_str());
      return 1;
    }
  }
  if (foreground) return Run(options, database, -1);

  // Detach: the parent waits for the daemon's start-up report so that its exit code says
  // whether the service is up.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return 1;
  pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid > 0) {
    ::close(report[1]);
    char buf[600];
    ssize_t n, total = 0;
    while ((n = ::read(report[0], buf + total, sizeof buf - 1 - static_cast<size_t>(total))) > 0) total += n;
    if (total <= 0) {
      std::fprintf(stderr, "zark-service: the service ended during start-up\n");
      return 1;
    }
    buf[total] = 0;
    if (total > 1) std::fprintf(stderr, "zark-service: %s\n", buf + 1);
    return buf[0];
  }
  ::close(report[0]);
  ::setsid();
  if (::fork() > 0) _exit(0);
  (void)!::chdir("/");
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
  SetLogToSyslog(true);
  return Run(options, database, report[1]);
}
