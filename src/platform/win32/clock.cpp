// Clocks on Win32: the performance counter for the monotonic clock (the tick count is
// derived from it, as on POSIX, so that the three readings are one clock), the system time
// as FILETIME.
#include "platform/clock.h"

#include "platform/win32/windows_headers.h"

namespace zk::platform {

uint64_t MonotonicNanos() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);  // never fails on XP and later
    return static_cast<uint64_t>(f.QuadPart > 0 ? f.QuadPart : 1);
  }();
  LARGE_INTEGER c{};
  ::QueryPerformanceCounter(&c);
  const uint64_t count = static_cast<uint64_t>(c.QuadPart);
  // Whole seconds and the remainder apart, so that the product cannot overflow.
  return count / frequency * 1000000000u + count % frequency * 1000000000u / frequency;
}

uint64_t TickCount64() { return MonotonicNanos() / 1000000; }

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

uint64_t FileTimeNow() {
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

UnixTime UnixTimeNow() { return UnixFromFileTime(FileTimeNow()); }

void SleepMs(uint32_t ms) { ::Sleep(ms); }

}  // namespace zk::platform
