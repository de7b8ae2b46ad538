// Clocks: the monotonic millisecond tick count, wall-clock time as FILETIME, a sleep, and
// the conversions between FILETIME (100 ns units since 1601-01-01 UTC) and Unix time.
#pragma once

#include <cstdint>

namespace zk::platform {

// 100 ns intervals between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// Milliseconds of a monotonic clock, wrapping at 2^32 like the Win32 tick count.
uint32_t TickCount();
// The same clock without wrapping.
uint64_t TickCount64();
// Nanoseconds of the same monotonic clock, for timing jitter.
uint64_t MonotonicNanos();
// The current wall-clock time as FILETIME.
uint64_t FileTimeNow();
// Sleeps the calling thread for at least ms milliseconds.
void SleepMs(uint32_t ms);

// Unix seconds and nanoseconds -> FILETIME; times before 1601 give 0.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
// FILETIME -> Unix seconds and nanoseconds (negative seconds before 1970).
struct UnixTime {
  int64_t seconds;
  uint32_t nanoseconds;
};
UnixTime UnixFromFileTime(uint64_t file_time);
// The current wall-clock time as Unix seconds and nanoseconds.
UnixTime UnixTimeNow();

}  // namespace zk::platform
