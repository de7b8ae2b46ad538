// Global memory blocks: what every export hands back to the host. Blocks are zero-filled and
// carry a lock count. On Win32 a ZkGlobal is a real movable GlobalAlloc handle (the host may
// use GlobalSize, GlobalLock, GlobalUnlock and GlobalFree of the system on it); on POSIX it
// is the engine's own counterpart with the same calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zark/zark.h"

namespace zk::platform {

// Allocates a zero-filled block; null when memory is short. Same as the export.
ZkGlobal GlobalAlloc(std::size_t size);
void* GlobalLock(ZkGlobal block);
int32_t GlobalUnlock(ZkGlobal block);
std::size_t GlobalSize(ZkGlobal block);
void GlobalFree(ZkGlobal block);

// Owns a block until released; frees it on destruction.
class GlobalBlock {
 public:
  GlobalBlock() = default;
  explicit GlobalBlock(ZkGlobal handle) : handle_(handle) {}
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  GlobalBlock(GlobalBlock&& other) noexcept : handle_(other.release()) {}
  GlobalBlock& operator=(GlobalBlock&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~GlobalBlock() { reset(); }

  ZkGlobal get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  ZkGlobal release() {
    ZkGlobal h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(ZkGlobal handle = nullptr) {
    if (handle_) GlobalFree(handle_);
    handle_ = handle;
  }

 private:
  ZkGlobal handle_ = nullptr;
};

}  // namespace zk::platform
