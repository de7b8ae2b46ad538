/*
 * Counts the processors the calling thread may run on, falling back to the hardware count and
 * never reporting fewer than one.
 */
#include "platform/cpus.h"

#include <sched.h>

#include <thread>

namespace zk::platform {

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

}  // namespace zk::platform
