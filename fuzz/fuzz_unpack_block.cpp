// Packed blocks and zlib-10 streams from outside: unpackBlock on the whole input, and the
// streaming decoder (with an output bound) on the bytes after the CRC, fed in two pieces.
#include <cstdint>
#include <cstdlib>

#include "cipher/packed_block.h"
#include "cipher/zlib10.h"
#include "platform/global_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t plain = 0;
  ZkGlobal h = zk::cipher::unpackBlock(data, size, &plain);
  if (!h && plain != 0) std::abort();  // a null block always comes with length 0
  zk::platform::GlobalFree(h);

  if (size > 4) {
    zk::cipher::Zlib10Decoder dec(1 << 24);
    std::size_t total = 0;
    auto sink = [&](const uint8_t*, std::size_t n) {
      total += n;
      return true;
    };
    const std::size_t half = (size - 4) / 2;
    dec.Write(data + 4, half, sink);
    dec.Write(data + 4 + half, size - 4 - half, sink);
    if (total > (1u << 24)) std::abort();
  }
  return 0;
}
