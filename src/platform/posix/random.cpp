/*
 * Fills a buffer from getrandom, looping because a call may return fewer bytes than asked or be
 * interrupted.
 */
#include "platform/random.h"

#include <sys/random.h>

namespace zk::platform {

Status OsRandom(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError("getrandom");
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace zk::platform
