// The few OS services the protected-file random generator needs: the OS random generator, a
// fine monotonic clock and the wall clock. Implemented in platform/posix/entropy_source.cpp;
// to be folded into the platform's random and clock interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::entropy {

// Fills n bytes at out from the OS random generator (getrandom). Returns false, with the
// buffer cleared, when the generator fails.
bool OsRandomBytes(void* out, std::size_t n);

// Nanoseconds of a monotonic clock.
uint64_t MonotonicNanos();

// The current wall-clock time.
struct WallClock {
  int64_t seconds;        // since 1970-01-01 UTC
  uint32_t milliseconds;  // 0 ... 999
};
WallClock WallClockNow();

}  // namespace zk::entropy
