// Writes to an open file at a byte offset, without moving its position (so that a writer that
// skips around needs no seeks), from one or many pieces of memory.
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

}  // namespace zk::platform
