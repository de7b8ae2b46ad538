// Secret pages on Linux: anonymous mappings marked MADV_DONTDUMP and locked with mlock, and
// the process's own dump settings (prctl PR_SET_DUMPABLE, RLIMIT_CORE).
#include "platform/secure_memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zk::platform {
namespace {

std::size_t PageRound(std::size_t n) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

void* SecureAlloc(std::size_t n) noexcept {
  if (n == 0 || n > static_cast<std::size_t>(-1) / 2) return nullptr;
  const std::size_t size = PageRound(n);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Both are best effort: an old kernel may not know DONTDUMP, and RLIMIT_MEMLOCK may refuse
  // the lock; the pages still serve, and are wiped on release all the same.
  (void)madvise(p, size, MADV_DONTDUMP);
  (void)mlock(p, size);
  return p;
}

void SecureFree(void* p, std::size_t n) noexcept {
  if (!p) return;
  const std::size_t size = PageRound(n);
  SecureZero(p, size);
  (void)munlock(p, size);
  (void)munmap(p, size);
}

Status DisableCoreDumps() {
  Status status;
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0) status = LastError("setrlimit");
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) status = LastError("prctl");
  return status;
}

}  // namespace zk::platform
