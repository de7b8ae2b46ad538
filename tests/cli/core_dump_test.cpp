// A zark that holds a password cannot leave a core file: while it waits for the rest of a
// password on a pipe, its core-file limit is already zero.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_zark.h"
#include "support/scratch.h"

extern char** environ;

namespace zk::test {
namespace {

// The soft and hard "Max core file size" of /proc/<pid>/limits, as written there.
std::string CoreLimit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.rfind("Max core file size", 0) == 0) return line.substr(18, 44);
  return "";
}

// Allows core files in this process (which zark inherits) for the length of a test.
class CoreFilesAllowed {
 public:
  CoreFilesAllowed() {
    getrlimit(RLIMIT_CORE, &old_);
    rlimit wanted{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &wanted) != 0) {
      wanted = {old_.rlim_max, old_.rlim_max};
      (void)setrlimit(RLIMIT_CORE, &wanted);
    }
  }
  ~CoreFilesAllowed() { (void)setrlimit(RLIMIT_CORE, &old_); }
  bool ok() const {
    rlimit now{};
    return getrlimit(RLIMIT_CORE, &now) == 0 && now.rlim_cur > 0;
  }

 private:
  rlimit old_{};
};

TEST(CoreDumps, CommandWaitingForAPasswordHasNoCoreLimit) {
  CoreFilesAllowed allowed;
  if (!allowed.ok()) GTEST_SKIP() << "core files cannot be allowed here (hard limit 0)";
  ScratchDir dir;
  WriteFile(dir / "plain.bin", std::string("secret contents"));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 3);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  const std::string zark = ZarkPath().string(), in = (dir / "plain.bin").string(),
                    out = (dir / "plain.enc").string();
  std::vector<const char*> argv = {zark.c_str(), "buff",          "encrypt", in.c_str(),
                                   out.c_str(),  "--password-fd", "3",       nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, zark.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);

  // The parent starts with core files allowed, so the child's zero comes from zark itself.
  ASSERT_NE(CoreLimit(getpid()).find_first_not_of(" 0"), std::string::npos) << CoreLimit(getpid());
  std::string limit;
  for (int i = 0; i < 500; ++i) {  // up to 5 s until zark reaches its password reader
    limit = CoreLimit(pid);
    if (!limit.empty() && limit.find_first_not_of(" 0") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(limit.find_first_not_of(" 0"), std::string::npos) << "core limit: " << limit;

  // The password arrives; the command finishes normally.
  ASSERT_EQ(write(pipe_fds[1], "pw\n", 3), 3);
  close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zk::test
