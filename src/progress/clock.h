// The millisecond clock behind the time-left estimate. Windows read it through this small
// interface so that tests can drive the estimate with a clock of their own.
#pragma once

#include <cstdint>

namespace zk::progress {

// A monotonic millisecond clock.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary, fixed start.
  virtual int64_t NowMs() = 0;
};

// The process clock (std::chrono::steady_clock).
Clock& SteadyClock();

// The clock that windows opened from now on read; the steady clock unless a test set
// another. Passing null restores the steady clock. The clock must outlive the windows.
Clock& ProgressClock();
void SetProgressClock(Clock* clock);

}  // namespace zk::progress
