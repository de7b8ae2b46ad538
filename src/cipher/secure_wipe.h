// Wiping secrets: keys, passwords and key schedules are cleared with SecureWipe as soon as
// they are no longer needed. The compiler may not drop the stores as dead.
#pragma once

#include <cstddef>
#include <cstring>

namespace zk {

// Overwrites n bytes at p with zeros in a way the optimiser cannot remove. Null or n == 0
// does nothing.
inline void SecureWipe(void* p, std::size_t n) {
  if (!p || n == 0) return;
  std::memset(p, 0, n);
  // The empty asm claims to read the memory behind p, so the memset stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace zk
