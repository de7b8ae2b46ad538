// What the POSIX file code learns of one path with statx, shared by the path queries and the
// folder listing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace zk::platform::posix {

// Type, size and times of one entry.
struct StatInfo {
  uint32_t mode = 0;
  uint64_t size = 0;
  FileTimes times;
};

// statx of path relative to dirfd (AT_FDCWD for a whole path); follow chooses whether a
// final link is followed.
Result<StatInfo> StatAt(int dirfd, const char* path, bool follow);

// The attribute word of an entry: the stored word of the extended attribute when os_path has
// one (its directory and reparse bits replaced by the real ones), otherwise derived from the
// mode and the name. os_path may be empty when the stored word cannot be looked up.
uint32_t AttributesOf(const StatInfo& st, std::string_view name, const std::string& os_path);

}  // namespace zk::platform::posix
