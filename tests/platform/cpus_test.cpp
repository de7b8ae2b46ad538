// The usable processor count follows the process's affinity mask (as taskset sets it), not
// the machine's CPU count.
#include "platform/cpus.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <bit>
#else
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST(Cpus, FollowTheAffinityMask) {
#ifdef _WIN32
  DWORD_PTR mine = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &system));
  EXPECT_EQ(zk::platform::UsableProcessors(), static_cast<unsigned>(std::popcount(mine)));
  // Bound to one CPU for a moment, the process sees one.
  const DWORD_PTR first = mine & (~mine + 1);
  if (SetProcessAffinityMask(GetCurrentProcess(), first)) {
    EXPECT_EQ(zk::platform::UsableProcessors(), 1u);
    SetProcessAffinityMask(GetCurrentProcess(), mine);
  }
#else
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(zk::platform::UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&mine)));
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  // A child bound to one CPU sees one.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(zk::platform::UsableProcessors() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
