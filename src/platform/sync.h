// Making what was written durable (a file's data, a folder's names), and telling which mounted
// file system an entry lies on and how many names it has: what a secure wipe needs so that its
// passes reach the disk in order and it never leaves the file system it was given.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace zk::platform {

// Writes the file's data, and what is needed to read it back, to the device (fdatasync);
// returns when the device has it.
Status SyncFileData(const File& file);

// Makes the names created, renamed or removed in folder durable (fsync of the folder itself),
// without flushing anything else of its file system.
Status SyncFolder(std::u16string_view folder);

// What tells entries of different mounted file systems apart, and an entry's name count.
struct FileIdentity {
  uint64_t device = 0;   // the file system's device number
  uint64_t mountId = 0;  // the mount's id, 0 when the OS does not tell
  uint64_t inode = 0;
  uint64_t links = 0;        // names (hard links) of the file
  bool mountRoot = false;    // the entry is the root of a mount (bind mounts too), when the OS tells
  bool regularFile = false;  // a plain file (not a folder, link, FIFO, socket or device)
};

// The identity of the entry at path; a final symbolic link is not followed.
Result<FileIdentity> IdentityOf(std::u16string_view path);
// The identity of an open file.
Result<FileIdentity> IdentityOf(const File& file);

// Whether b lies on the same mounted file system as a: the same device, and the same mount
// where both ids are known (a bind mount of a folder of the same file system is another mount).
inline bool SameMount(const FileIdentity& a, const FileIdentity& b) {
  if (a.device != b.device) return false;
  return a.mountId == 0 || b.mountId == 0 || a.mountId == b.mountId;
}

}  // namespace zk::platform
