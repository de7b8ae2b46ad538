// FILETIME <-> Unix time conversions.
#include "platform/clock.h"

namespace zk::platform {

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kEpochSeconds = static_cast<int64_t>(kFileTimeUnixEpoch / 10000000);
  if (seconds < -kEpochSeconds) return 0;
  uint64_t since1601 = static_cast<uint64_t>(seconds) + static_cast<uint64_t>(kEpochSeconds);
  // Stopping at the quotient itself leaves room for the nanosecond part, so the sum below cannot
  // overflow.
  if (since1601 >= UINT64_MAX / 10000000) return UINT64_MAX;  // beyond the year 60000
  return since1601 * 10000000 + nanoseconds / 100;
}

// Nanoseconds never go negative: one tick before 1970 gives -1 seconds and 999999900 nanoseconds,
// because the unsigned division rounds down before the epoch is subtracted.
UnixTime UnixFromFileTime(uint64_t file_time) {
  int64_t seconds =
      static_cast<int64_t>(file_time / 10000000) - static_cast<int64_t>(kFileTimeUnixEpoch / 10000000);
  uint32_t ns = static_cast<uint32_t>(file_time % 10000000) * 100;
  return UnixTime{seconds, ns};
}

}  // namespace zk::platform
