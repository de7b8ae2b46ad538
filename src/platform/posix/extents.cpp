// File extent maps through the FIEMAP ioctl.
#include "platform/extents.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace zk::platform {

// Collects the extents in batches of up to 128, each query starting where the last returned extent
// ended. A file without extents gives an empty list, not an error.
Result<std::vector<FileExtent>> QueryFileExtents(const File& file) {
  constexpr unsigned kBatch = 128;
  const std::size_t bytes = sizeof(fiemap) + kBatch * sizeof(fiemap_extent);
  std::unique_ptr<void, decltype(&std::free)> mem(std::calloc(1, bytes), &std::free);
  if (!mem) return OsError{ENOMEM, "fiemap"};
  auto* map = static_cast<fiemap*>(mem.get());
  std::vector<FileExtent> out;
  uint64_t start = 0;
  for (;;) {
    // The kernel writes its answer into the same buffer, so the request is rebuilt for each batch.
    std::memset(map, 0, bytes);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    // Has the kernel write out dirty data first, so that delayed allocations get their place on
    // disk before they are reported.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kBatch;
    if (ioctl(file.native_handle(), FS_IOC_FIEMAP, map) != 0) {
      if (errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOTSUP) return OsError{EOPNOTSUPP, "fiemap"};
      return LastError("fiemap");
    }
    if (map->fm_mapped_extents == 0) return out;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      FileExtent x;
      x.logical = e.fe_logical;
      x.physical = e.fe_physical;
      x.length = e.fe_length;
      x.unwritten = e.fe_flags & FIEMAP_EXTENT_UNWRITTEN;
      // Marks extents whose physical range cannot be taken as the plain file bytes: compressed or
      // encrypted, packed with other data, or not yet placed.
      x.encoded =
          e.fe_flags & (FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL |
                        FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_ENCRYPTED);
      out.push_back(x);
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
      start = e.fe_logical + e.fe_length;
    }
    // A batch that is not full also ends the walk, even when no extent carried the last flag.
    if (last || map->fm_mapped_extents < kBatch) return out;
  }
}

}  // namespace zk::platform
