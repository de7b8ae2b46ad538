// Archive decoder on arbitrary streams. Input: 3 bytes of recorded size (little-endian, capped
// at 1 MiB), then the compressed stream. The decoder must not crash, must not write more than
// the recorded size, must not ask for bytes past the stream, must deliver exactly the size when
// it reports success, and must finish within a bounded number of symbols (each takes a bit).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protected/archive_coder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t recorded =
      (data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16)) % ((1u << 20) + 1);
  const uint8_t* stream = data + 3;
  const std::size_t stream_len = size - 3;

  std::size_t offset = 0;
  const zk::protect::ArchiveReadFn source = [&](uint8_t* buffer, std::size_t capacity) -> int64_t {
    if (capacity > stream_len - offset) std::abort();  // asked for more than the stream holds
    std::memcpy(buffer, stream + offset, capacity);
    offset += capacity;
    return static_cast<int64_t>(capacity);
  };
  uint64_t written = 0;
  const zk::protect::ArchiveWriteFn sink = [&](const uint8_t*, std::size_t n) {
    written += n;
    if (written > recorded) std::abort();
    return true;
  };
  uint64_t polls = 0;
  const uint64_t poll_limit = 8 * uint64_t{stream_len} + 64;
  zk::protect::ArchiveProgress progress{[&] {
                                          if (++polls > poll_limit)
                                            std::abort();  // no progress through the input
                                          return false;
                                        },
                                        nullptr};
  zk::protect::ArchiveDecoder decoder;
  const int rc = decoder.Decompress(source, stream_len, recorded, sink, progress);
  if (rc == zk::protect::kArchiveOk && written != recorded) std::abort();
  if (rc != zk::protect::kArchiveOk && rc != zk::protect::kArchiveBadData) std::abort();
  return 0;
}
