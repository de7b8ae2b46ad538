// In-memory forms of the archive coder.
#include "protected/archive_coder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zk::protect {

int CompressArchiveBuffer(std::span<const uint8_t> input, std::vector<uint8_t>* out,
                          const ArchiveProgress& progress) {
  out->clear();
  std::size_t offset = 0;
  const ArchiveReadFn source = [&](uint8_t* buffer, std::size_t capacity) -> int64_t {
    const std::size_t n = std::min(capacity, input.size() - offset);
    if (n) std::memcpy(buffer, input.data() + offset, n);
    offset += n;
    return static_cast<int64_t>(n);
  };
  const ArchiveWriteFn sink = [&](const uint8_t* data, std::size_t size) {
    try {
      out->insert(out->end(), data, data + size);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  ArchiveEncoder encoder;
  return encoder.Compress(source, input.size(), sink, progress, nullptr);
}

int DecompressArchiveBuffer(std::span<const uint8_t> input, uint64_t size, std::vector<uint8_t>* out,
                            const ArchiveProgress& progress) {
  out->clear();
  std::size_t offset = 0;
  const ArchiveReadFn source = [&](uint8_t* buffer, std::size_t capacity) -> int64_t {
    const std::size_t n = std::min(capacity, input.size() - offset);
    if (n) std::memcpy(buffer, input.data() + offset, n);
    offset += n;
    return static_cast<int64_t>(n);
  };
  const ArchiveWriteFn sink = [&](const uint8_t* data, std::size_t n) {
    try {
      out->insert(out->end(), data, data + n);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  ArchiveDecoder decoder;
  return decoder.Decompress(source, input.size(), size, sink, progress);
}

}  // namespace zk::protect
