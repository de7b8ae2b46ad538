// Raw volumes: the block device or image file beneath a mounted file system, read and written
// by byte offset; the volume a path lies on; flushing. On POSIX the device comes from the
// mount table; on Win32 it is the volume device ("\\.\X:") of the path's drive (file extents
// and cluster sizes are in extents.h and file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk::platform {

// An open raw volume (block device or image file). Moves only; closes on destruction.
class RawVolume {
 public:
  RawVolume() = default;
  RawVolume(const RawVolume&) = delete;
  RawVolume& operator=(const RawVolume&) = delete;
  RawVolume(RawVolume&& other) noexcept;
  RawVolume& operator=(RawVolume&& other) noexcept;
  ~RawVolume();

  // Opens the device or image at path (UTF-8), read-write unless writable is false. False on
  // failure (errno is left as the system set it). On Win32 a volume device is locked
  // (FSCTL_LOCK_VOLUME, where the system allows it) before its first write and unlocked when
  // it is closed; transfers that are not whole sectors go through a sector buffer.
  bool Open(const std::string& path, bool writable = true);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads or writes len bytes at a 64-bit byte offset; true only when every byte moved.
  bool ReadAt(uint64_t offset, void* buffer, std::size_t len);
  bool WriteAt(uint64_t offset, const void* buffer, std::size_t len);

  // Flushes written data to the device (fsync).
  bool Flush();

  // The size of the device or image in bytes (0 when unknown).
  uint64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
#ifdef _WIN32
  // A volume device (not an image file), its sector size, whether it is locked.
  bool device_ = false;
  uint32_t sectorSize_ = 0;
  bool locked_ = false;
#endif
};

// One line of /proc/self/mountinfo that holds a path, with the volume found for it.
struct MountEntry {
  std::string mountPoint;  // unescaped, without trailing '/' except for the root "/"
  std::string fsType;      // "vfat", "ntfs3", "fuse", "fuseblk", "fuse.fusefat", ...
  std::string source;      // the mount source field, unescaped
  std::string options;     // per-superblock options
  std::string device;      // the block device or image file to open raw, empty when none found
};

// Picks the mount entry whose mount point is the longest prefix of absPath (an absolute,
// normalised UTF-8 path) from the text of a mountinfo file (POSIX; Win32 has no mount table
// and finds nothing). The device is the source when it
// names an existing block device or regular file, else the "fsname=" mount option when that
// does; FUSE mounts that record neither (fusefat shows only its own name) leave it empty.
std::optional<MountEntry> FindMount(std::string_view mountinfoText, const std::string& absPath);

// FindMount over /proc/self/mountinfo for a path (UTF-16), made absolute and with its
// symbolic links resolved as far as the path exists. Win32: the volume of the path
// (GetVolumePathNameW): the mount point is its root ("X:\" with its separator, or the folder
// a volume is mounted in, without one), the type the volume's file-system name in the POSIX
// spelling ("vfat" for the FAT kinds, "ntfs"; others in lower case), the source the root, and
// the device the volume device ("\\.\X:", or the volume name for a volume mounted in a
// folder) of a fixed or removable drive, empty for network and optical drives.
std::optional<MountEntry> MountOfPath(const std::u16string& path);

// path (UTF-16) made absolute with the folders on the way to it resolved (symbolic links,
// ".", ".."); the last component is kept as it is, so a link there is not followed. Nothing
// when a folder on the way does not exist or the result is not a valid path.
std::optional<std::u16string> ResolvedPath(const std::u16string& path);

// Writes out everything cached for the file system holding path (syncfs); false on failure.
bool SyncFileSystemOf(const std::u16string& path);

}  // namespace zk::platform
