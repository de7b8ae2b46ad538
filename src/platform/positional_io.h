// Reads and writes at a byte offset of an open file, without relying on its position: a
// writer that skips around needs no seeks, and several threads may read one file at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"
#include "platform/file.h"

namespace zk::platform {

// One piece of memory of a gathered write.
struct IoPiece {
  const void* data;
  std::size_t length;
};

// Writes the pieces one after the other at offset, all of them or fails (EIO for a write that
// moves nothing). Any number of pieces; the same memory may appear several times.
Status WriteGatherAt(const File& file, uint64_t offset, const IoPiece* pieces, std::size_t count);

// Reads up to n bytes at offset; fewer only at the end of the file (0 at or past it). On
// Windows the file position may move.
Result<std::size_t> ReadAt(const File& file, uint64_t offset, void* out, std::size_t n);

}  // namespace zk::platform
