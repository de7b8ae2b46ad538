// Global memory blocks on POSIX: a header with the size and lock count before the data.
#include "platform/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

struct ZkGlobalBlock {
  std::size_t size;
  int32_t locks;
  // Data follows the header, aligned for any scalar type.
  alignas(std::max_align_t) unsigned char data[1];
};

namespace zk::platform {

ZkGlobal GlobalAlloc(std::size_t size) {
  const std::size_t header = offsetof(ZkGlobalBlock, data);
  if (size > SIZE_MAX - header - 1) return nullptr;
  void* raw = std::calloc(1, header + (size ? size : 1));
  if (!raw) return nullptr;
  auto* block = static_cast<ZkGlobalBlock*>(raw);
  block->size = size;
  block->locks = 0;
  return block;
}

void* GlobalLock(ZkGlobal block) {
  if (!block) return nullptr;
  ++block->locks;
  return block->data;
}

int32_t GlobalUnlock(ZkGlobal block) {
  if (!block) return 0;
  if (block->locks > 0) --block->locks;
  return block->locks > 0 ? 1 : 0;
}

std::size_t GlobalSize(ZkGlobal block) { return block ? block->size : 0; }

void GlobalFree(ZkGlobal block) { std::free(block); }

}  // namespace zk::platform
