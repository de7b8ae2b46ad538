// In-memory forms of the archive coder.
#include "protected/archive_coder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zk::protect {
namespace {

// A source that hands out `input` from the front, and a sink that appends to `out` (false
// when memory runs short). The offset lives with the caller.
ArchiveReadFn SpanSource(std::span<const uint8_t> input, std::size_t& offset) {
  return [input, &offset](uint8_t* buffer, std::size_t capacity) -> int64_t {
    const std::size_t n = std::min(capacity, input.size() - offset);
    if (n) std::memcpy(buffer, input.data() + offset, n);
    offset += n;
    return static_cast<int64_t>(n);
  };
}

ArchiveWriteFn VectorSink(std::vector<uint8_t>* out) {
  return [out](const uint8_t* data, std::size_t n) {
    try {
      out->insert(out->end(), data, data + n);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
}

}  // namespace

int CompressArchiveBuffer(std::span<const uint8_t> input, std::vector<uint8_t>* out,
                          const ArchiveProgress& progress, unsigned threads) {
  out->clear();
  std::size_t offset = 0;
  ArchiveEncoder encoder(threads);
  return encoder.Compress(SpanSource(input, offset), input.size(), VectorSink(out), progress, nullptr);
}

int DecompressArchiveBuffer(std::span<const uint8_t> input, uint64_t size, std::vector<uint8_t>* out,
                            const ArchiveProgress& progress) {
  out->clear();
  std::size_t offset = 0;
  ArchiveDecoder decoder;
  return decoder.Decompress(SpanSource(input, offset), input.size(), size, VectorSink(out), progress);
}

}  // namespace zk::protect
