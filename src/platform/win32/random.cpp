// OS randomness on Win32: the system-preferred generator of CNG.
#include "platform/random.h"

#include <algorithm>

#include "platform/win32/windows_headers.h"

namespace zk::platform {

Status OsRandom(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // BCryptGenRandom takes a ULONG count; one call per 1 GiB at most.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return OsError{EIO, "BCryptGenRandom"};
    p += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace zk::platform
