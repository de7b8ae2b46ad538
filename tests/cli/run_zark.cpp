/*
 * Starts a program with its standard streams on pipes and, when asked, a pseudo-terminal, then
 * collects what it writes until it ends or is killed. RunZark first builds argv, environment and a
 * list of spawn actions, which the child carries out in the order they were added. After the spawn
 * one poll loop does all the traffic: it feeds pending input, drains output into the result and
 * types terminal steps as their prompts appear. The loop runs until stdout and stderr are both
 * closed, and only then is the child reaped and its status translated.
 */
#include "cli/run_zark.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/scratch.h"

extern char** environ;

namespace zk::test {
namespace {

// Child-side descriptors are moved to 100 and above first, so that no dup2 onto a target
// number can clobber a descriptor another action still needs.
constexpr int kHighFd = 100;

// Takes over fd: the caller must use the returned number, as the old one is closed. The copy is
// close-on-exec, so the child keeps just what dup2 puts on a target number.
int High(int fd) {
  int h = fcntl(fd, F_DUPFD_CLOEXEC, kHighFd);
  if (h < 0) throw std::runtime_error("fcntl F_DUPFD failed");
  close(fd);
  return h;
}

struct Pipe {
  int read = -1, write = -1;
};

// Close-on-exec on both ends matters: a child that inherited the write end of its own stdin would
// never see end of file there.
Pipe MakePipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {p[0], p[1]};
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Monotonic, so that a change of the system clock cannot move a deadline.
long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A pending write of bytes to the child.
struct Feed {
  int fd;
  std::string data;
  std::size_t done = 0;
};

}  // namespace

std::filesystem::path ZarkPath() { return BuildDir() / "cli" / "zark"; }

ZarkResult RunZark(const std::vector<std::string>& args, const std::string& input) {
  ZarkRun run;
  run.args = args;
  run.input = input;
  return RunZark(run);
}

// Throws when pipes or the terminal cannot be set up; a program that cannot be started is instead
// reported in err, with exit_code still -1 and timed_out false.
ZarkResult RunZark(const ZarkRun& run) {
  ZarkResult result;
  const std::string path = run.program.empty() ? ZarkPath().string() : run.program;

  std::vector<std::string> argv_store{path};
  argv_store.insert(argv_store.end(), run.args.begin(), run.args.end());
  // Pointers are taken once argv_store is complete, since a growing vector would move its strings
  // and leave them dangling.
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> env_map;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env_map[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : run.env) {
    if (v)
      env_map[k] = *v;
    else
      env_map.erase(k);
  }
  std::vector<std::string> env_store;
  for (const auto& [k, v] : env_map) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  in.read = High(in.read);
  out.write = High(out.write);
  err.write = High(err.write);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);

  int master = -1, slave = -1;
  std::string slave_name;
  if (run.tty) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("cannot make a pseudo-terminal");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
    slave_name = name;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("cannot open the terminal's slave side");
    // The child is a session leader without a terminal, so opening the slave (without
    // O_NOCTTY) makes it the child's controlling terminal, which /dev/tty then names.
    posix_spawn_file_actions_addopen(&actions, kHighFd - 1, slave_name.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_addclose(&actions, kHighFd - 1);
  }
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  // Must follow the dup2 onto 2, which it replaces. The child then holds no write end of the
  // stderr pipe, so result.err stays empty.
  if (run.tty && run.stderr_to_tty)
    posix_spawn_file_actions_addopen(&actions, 2, slave_name.c_str(), O_RDWR, 0);

  std::vector<Feed> feeds;
  std::vector<int> child_ends{in.read, out.write, err.write};
  // Added after the terminal actions, so target 99 is free again by the time a pipe is put there.
  for (const auto& [target, data] : run.fds) {
    Pipe p = MakePipe();
    p.read = High(p.read);
    posix_spawn_file_actions_adddup2(&actions, p.read, target);
    child_ends.push_back(p.read);
    feeds.push_back({p.write, data});
  }
  feeds.push_back({in.write, run.input});

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this reset the child would inherit the
  // SIG_IGN set for SIGPIPE below.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Writing to a child that has gone must not end the test program.
  signal(SIGPIPE, SIG_IGN);

  pid_t pid = -1;
  int spawn_rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent held a write end of out or err, reading them would never reach end of file
  // and the loop would run to its deadline.
  for (int fd : child_ends) close(fd);
  if (spawn_rc != 0) {
    for (auto& f : feeds) close(f.fd);
    for (int fd : {out.read, err.read, master, slave})
      if (fd >= 0) close(fd);
    result.err = std::string("cannot start ") + path + ": " + std::strerror(spawn_rc);
    return result;
  }

  // Neither side may block the other: a child stuck on a full stdout while the parent waits to
  // write stdin would hang both. The child's ends are separate open files and stay blocking.
  for (auto& f : feeds) SetNonBlocking(f.fd);
  SetNonBlocking(out.read);
  SetNonBlocking(err.read);
  if (master >= 0) SetNonBlocking(master);

  std::size_t step = 0, matched_to = 0;
  const long long deadline = NowMs() + run.timeout_ms;
  bool out_open = true, err_open = true;
  char buf[65536];
  auto drain = [&](int fd, std::string& into) {
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n == 0 || (n < 0 && errno != EAGAIN);  // true: closed
    }
  };
  // Searching from matched_to makes a repeated prompt count once per step. With "Password: "
  // expected twice and "Password: \r\nPassword: " written, the first match ends at 10 and the
  // second, found at 12, ends at 22.
  auto type_steps = [&] {
    while (run.tty && step < run.tty->size()) {
      const auto& s = (*run.tty)[step];
      auto at = result.tty.find(s.expect, matched_to);
      if (at == std::string::npos) break;
      matched_to = at + s.expect.size();
      ssize_t w = write(master, s.send.data(), s.send.size());
      (void)w;  // a few bytes always fit into the terminal's input queue
      ++step;
    }
  };

  while (out_open || err_open) {
    std::vector<pollfd> fds;
    std::vector<Feed*> feed_of;
    for (auto& f : feeds) {
      if (f.fd < 0) continue;
      // Closing a finished feed is what gives the child end of file; empty input gets there on the
      // first pass.
      if (f.done == f.data.size()) {
        close(f.fd);
        f.fd = -1;
        continue;
      }
      fds.push_back({f.fd, POLLOUT, 0});
      feed_of.push_back(&f);
    }
    // Feeds come first in fds, so index i below this count also selects feed_of[i].
    const std::size_t n_feeds = fds.size();
    if (out_open) fds.push_back({out.read, POLLIN, 0});
    if (err_open) fds.push_back({err.read, POLLIN, 0});
    if (master >= 0) fds.push_back({master, POLLIN, 0});
    long long left = deadline - NowMs();
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    if (run.kill_when && run.kill_when()) {
      kill(pid, SIGKILL);
      break;
    }
    // The wait is capped so that kill_when is asked about every millisecond; without it, 200 ms at
    // most pass before the deadline is looked at again.
    int ready =
        poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, run.kill_when ? 1 : 200)));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < n_feeds; ++i) {
      if (!fds[i].revents) continue;
      Feed& f = *feed_of[i];
      // A pipe may take just part: if 65536 of 100000 bytes fit, done becomes 65536 and the other
      // 34464 wait for a later pass.
      ssize_t w = write(f.fd, f.data.data() + f.done, f.data.size() - f.done);
      if (w > 0)
        f.done += static_cast<std::size_t>(w);
      else if (w < 0 && errno != EAGAIN && errno != EINTR)
        f.done = f.data.size();  // reader gone
    }
    if (out_open) out_open = !drain(out.read, result.out);
    if (err_open) err_open = !drain(err.read, result.err);
    if (master >= 0) {
      // Drain before typing, because the steps are matched against result.tty.
      drain(master, result.tty);
      type_steps();
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Picks up terminal output written after the loop's last pass.
  if (master >= 0) drain(master, result.tty);
  // Tested first, because the SIGKILL sent at the deadline would otherwise show as 128 + 9 = 137.
  if (result.timed_out)
    result.exit_code = -1;
  else if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);

  // The parent's own slave descriptor has kept the terminal open, so the settings the child left
  // behind can still be read.
  if (slave >= 0) {
    struct termios t;
    result.tty_echo = tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO);
    close(slave);
  }
  if (master >= 0) close(master);
  for (auto& f : feeds)
    if (f.fd >= 0) close(f.fd);
  close(out.read);
  close(err.read);
  return result;
}

}  // namespace zk::test
