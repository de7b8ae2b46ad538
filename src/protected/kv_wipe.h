// Wiping key material of the protected-file family: round keys, password digests, folding
// buffers and generator registers are cleared with WipeSecret once they are no longer needed.
#pragma once

#include <cstddef>
#include <cstring>

namespace zk::kv {

// Overwrites n bytes at p with zeros; the optimiser may not remove the stores. Null or n == 0
// does nothing.
inline void WipeSecret(void* p, std::size_t n) {
  if (!p || n == 0) return;
  std::memset(p, 0, n);
  // The empty asm claims to read the memory behind p, so the memset stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace zk::kv
