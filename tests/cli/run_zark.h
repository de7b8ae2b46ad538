// Runs the built zark command for tests: arguments as a list (no shell), stdin bytes, extra
// readable descriptors, environment changes and, when asked, a pseudo-terminal as its
// controlling terminal that a script types into. zark always runs in a session of its own, so
// without the terminal option it has no terminal at all.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zk::test {

// One thing typed at the terminal: wait until zark has written `expect` to the terminal
// (after what earlier steps matched), then type `send`.
struct TtyStep {
  std::string expect;
  std::string send;
};

struct ZarkRun {
  std::string program;            // the program to run; empty: the zark of this build
  std::vector<std::string> args;  // the arguments after "zark"
  std::string input;              // written to stdin, which is then closed
  // Environment changes on top of the test's own: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  // Extra descriptors: child descriptor number (3..99) -> bytes readable from it (a pipe).
  std::map<int, std::string> fds;
  // When set, zark gets a pseudo-terminal as /dev/tty, driven by these steps.
  std::optional<std::vector<TtyStep>> tty;
  // With `tty`: stderr goes to the terminal too (what zark writes there lands in `tty`).
  bool stderr_to_tty = false;
  int timeout_ms = 60000;
  // When set, polled every millisecond while zark runs: once it returns true, zark is killed
  // with SIGKILL (exit_code then 128 + 9).
  std::function<bool()> kill_when;
};

struct ZarkResult {
  int exit_code = -1;  // exit status; 128 + N when signal N ended it; -1 when it timed out
  bool timed_out = false;
  std::string out;        // stdout
  std::string err;        // stderr
  std::string tty;        // what zark wrote to the terminal
  bool tty_echo = false;  // whether the terminal echoes again once zark has ended
};

// The zark binary of this build tree.
std::filesystem::path ZarkPath();

// Runs zark and waits for it (killing it after the timeout).
ZarkResult RunZark(const ZarkRun& run);
ZarkResult RunZark(const std::vector<std::string>& args, const std::string& input = "");

}  // namespace zk::test
