// POSIX side of protected/entropy.h: getrandom and clock_gettime.
#include <errno.h>
#include <sys/random.h>
#include <time.h>

#include <cstring>

#include "protected/entropy.h"

namespace zk::entropy {

// Fills the whole buffer or, on failure, zeroes it and returns false, so no partly random output
// is left behind.
bool OsRandomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < n) {
    // getrandom may return fewer bytes than asked for, so each round continues after the bytes
    // already filled.
    const ssize_t got = getrandom(p + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::memset(out, 0, n);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

uint64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

WallClock WallClockNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Whole milliseconds, rounded down: 1999999 ns gives 1.
  return {static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec / 1000000)};
}

}  // namespace zk::entropy
