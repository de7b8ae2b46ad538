/*
 * Hands out the clock that times progress: the one set by SetProgressClock, or a shared
 * steady_clock wrapper while that pointer is null.
 */
#include "progress/clock.h"

#include <atomic>
#include <chrono>

namespace zk::progress {
namespace {

class Steady final : public Clock {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

Clock& ProgressClock() {
  // Pairs with the release store, so a thread that sees a new pointer also sees the clock set up
  // before it.
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : SteadyClock();
}

void SetProgressClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace zk::progress
