// Secret pages stay out of core dumps (the "dd" flag of their mapping in /proc/self/smaps),
// are zero-filled and locked where allowed; DisableCoreDumps leaves a process that cannot dump.
#include "platform/secure_memory.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zk::platform {
namespace {

// The VmFlags line of the mapping of /proc/self/smaps that holds address p; empty if none.
std::string VmFlagsOf(const void* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = a >= lo && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return {};
}

// Whether mlock of n bytes can take effect here: AddressSanitizer turns mlock into a no-op.
bool MayLock(std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  rlimit r{};
  return geteuid() == 0 || (getrlimit(RLIMIT_MEMLOCK, &r) == 0 && r.rlim_cur >= n);
}

TEST(SecureMemory, PagesAreZeroedLeftOutOfDumpsAndLocked) {
  const std::size_t n = 5000;  // more than one page
  auto* p = static_cast<uint8_t*>(SecureAlloc(n));
  ASSERT_NE(p, nullptr);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << i;
  const std::string flags = VmFlagsOf(p);
  ASSERT_FALSE(flags.empty()) << "no mapping holds the block";
  EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
  EXPECT_NE(VmFlagsOf(p + n - 1).find(" dd "), std::string::npos);
  if (MayLock(2 * 4096)) {
    EXPECT_NE(flags.find(" lo "), std::string::npos) << flags;
  }
  SecureFree(p, n);
  EXPECT_EQ(SecureAlloc(0), nullptr);
  SecureFree(nullptr, 10);  // accepted
}

TEST(SecureMemory, HoldersAndContainersUseSecurePages) {
  struct Key {
    uint8_t bytes[244];
  };
  Secure<Key> key;
  EXPECT_EQ(key->bytes[0], 0);
  EXPECT_NE(VmFlagsOf(key.get()).find(" dd "), std::string::npos);
  Secure<Key> moved(std::move(key));
  EXPECT_NE(VmFlagsOf(moved.get()).find(" dd "), std::string::npos);

  std::vector<uint8_t, SecureAllocator<uint8_t>> password(100, 'x');
  password.resize(20000);  // grows into fresh secure pages
  EXPECT_NE(VmFlagsOf(password.data()).find(" dd "), std::string::npos);
  EXPECT_EQ(password[0], 'x');
}

TEST(SecureMemory, SecureZeroClearsAndAcceptsNull) {
  uint8_t b[33];
  for (auto& c : b) c = 0xA5;
  SecureZero(b + 1, 31);
  EXPECT_EQ(b[0], 0xA5);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[32], 0xA5);
  SecureZero(nullptr, 8);
  SecureZero(b, 0);
  EXPECT_EQ(b[0], 0xA5);
}

TEST(SecureMemory, DisableCoreDumpsLeavesAProcessThatCannotDump) {
  // In a child, so that this test process keeps its own settings.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (prctl(PR_GET_DUMPABLE) != 1) _exit(3);  // dumpable to begin with
    if (!DisableCoreDumps()) _exit(4);
    rlimit r{};
    if (getrlimit(RLIMIT_CORE, &r) != 0 || r.rlim_cur != 0 || r.rlim_max != 0) _exit(5);
    _exit(prctl(PR_GET_DUMPABLE) == 0 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not dumpable before, 4: refused, 5: limit, 6: still dumpable";
}

}  // namespace
}  // namespace zk::platform
