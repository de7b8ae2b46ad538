// The runs of disk blocks that hold a file (the extent map), for secure wiping of files the
// file system keeps sparse or compressed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace zk::platform {

// One run: length bytes of the file from logical offset, stored at physical byte offset of
// the volume. unwritten: allocated but reading as zeros; encoded: compressed, inline or
// otherwise not stored as plain blocks, so physical does not locate the bytes.
struct FileExtent {
  uint64_t logical = 0;
  uint64_t physical = 0;
  uint64_t length = 0;
  bool unwritten = false;
  bool encoded = false;
};

// The extents of an open file, in logical order (holes are missing from the list).
// EOPNOTSUPP where the file system cannot tell.
Result<std::vector<FileExtent>> QueryFileExtents(const File& file);

}  // namespace zk::platform
