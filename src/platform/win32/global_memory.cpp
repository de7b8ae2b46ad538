// Global memory blocks on Win32: real movable blocks of GlobalAlloc, so that the host's own
// GlobalSize, GlobalLock, GlobalUnlock and GlobalFree work on the handles the engine returns.
#include "platform/global_memory.h"

#include "platform/win32/windows_headers.h"

namespace zk::platform {
namespace {

HGLOBAL Handle(ZkGlobal block) { return reinterpret_cast<HGLOBAL>(block); }

}  // namespace

ZkGlobal GlobalAlloc(std::size_t size) {
  // As the system's own: a movable block of 0 bytes is a valid handle whose size is 0 and
  // which has no memory to lock (GlobalLock gives null).
  return reinterpret_cast<ZkGlobal>(::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
}

void* GlobalLock(ZkGlobal block) { return block ? ::GlobalLock(Handle(block)) : nullptr; }

int32_t GlobalUnlock(ZkGlobal block) {
  if (!block) return 0;
  return ::GlobalUnlock(Handle(block)) ? 1 : 0;
}

std::size_t GlobalSize(ZkGlobal block) { return block ? ::GlobalSize(Handle(block)) : 0; }

void GlobalFree(ZkGlobal block) {
  if (block) ::GlobalFree(Handle(block));
}

}  // namespace zk::platform
