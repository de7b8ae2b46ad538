/*
 * Derives both tick counts from the monotonic clock, so setting the system date does not disturb
 * them, while the time of day comes from the realtime clock.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace zk::platform {

uint64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t TickCount64() { return MonotonicNanos() / 1000000; }

// Wraps to 0 after 2^32 ms, about 49.7 days.
uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

UnixTime UnixTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixTime{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

uint64_t FileTimeNow() {
  const UnixTime now = UnixTimeNow();
  return FileTimeFromUnix(now.seconds, now.nanoseconds);
}

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // An interrupting signal leaves the unslept time in left, so the retry waits only for the
  // remainder.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace zk::platform
