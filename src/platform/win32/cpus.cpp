// Usable processors on Win32: the process's affinity mask, else every active processor.
#include "platform/cpus.h"

#include <bit>

#include "platform/win32/windows_headers.h"

namespace zk::platform {

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    const int n = std::popcount(static_cast<uintptr_t>(process));
    if (n > 0) return static_cast<unsigned>(n);
  }
  const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? static_cast<unsigned>(all) : 1;
}

}  // namespace zk::platform
