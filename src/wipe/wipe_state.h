// The state of the wipe. The choices (method, options) and the file system of the walk are
// process-wide and only change while no wipe runs; what one file's wipe uses as it goes (the
// pattern buffers, the current cluster size, the flush volume, the cluster-map volume, where
// it reports) belongs to the thread that wipes it, so that several files can be wiped at once.
// Nothing outside src/wipe touches it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/extents.h"
#include "platform/raw_volume.h"
#include "platform/sync.h"
#include "wipe/wipe.h"

namespace zk::wipe {

// OverwriteFile, limited to the given runs when runs is not null (the holes of a sparse file
// are not written, which would allocate them).
void OverwriteInPlace(const std::u16string& name, uint64_t size,
                      const std::vector<platform::FileExtent>* runs);

}  // namespace zk::wipe

namespace zk::wipe::detail {

// Set before a wipe starts, read by every thread that wipes its files.
struct WipeShared {
  int method = 0;  // 0 until read from the setting
  WipeOptions options;
  // The mounted file system the current walk stays on.
  platform::FileIdentity walkTop;
  bool haveWalkTop = false;
  // For tests: called on the wiping thread after each pass of WritePasses, with the pass's
  // number within the call and whether it was handed to the device (all but the last pass).
  void (*passWritten)(int pass, bool synced) = nullptr;
};

// One thread's part.
struct WipeState {
  uint32_t currentClusterSize = 0;

  // Buffers 0 (0x00), 1 (0xFF), 2 (one random byte value), and one for any other value.
  std::unique_ptr<uint8_t[]> buffers[3];
  std::unique_ptr<uint8_t[]> other;
  int otherValue = -1;
  // The units of the pass being written, kept between calls.
  std::vector<PassTarget::Unit> units;

  // The flush volume: the raw device of the file being wiped, when it can be opened, and a
  // folder on the same file system for syncfs. open is set while a file is being wiped.
  platform::RawVolume flushDevice;
  std::u16string flushFolder;
  bool flushOpen = false;
  // Whether the volume may be scrubbed raw (a FAT or NTFS kind of mount with a device): only
  // then is the whole file system written out before raw reads; otherwise flushing the
  // volume is an fsync of the folder.
  bool flushRaw = false;
  // Something was truncated, renamed or removed since the volume was last flushed.
  bool flushPending = false;

  // The mount of the folder looked up last, kept for one WipePath call: every file of a
  // folder, its removal and its flushes ask for the same one.
  std::u16string mountFolder;
  std::optional<platform::MountEntry> mount;
  bool haveMount = false;

  // The cluster-map volume and its bytes per cluster, kept until another volume is needed.
  platform::RawVolume mapVolume;
  std::string mapDevice;
  uint32_t mapClusterBytes = 0;

  // Where the current wipe reports; a discarded record when the caller passed none.
  WipeReport* report = nullptr;
  WipeReport discarded;
};

WipeShared& Shared();
// The calling thread's state: a worker's own once it called UseWorkerState, else the one
// state of the callers (who wipe one at a time, as before).
WipeState& State();
void UseWorkerState(WipeState* state);
// Where the calling thread reports.
WipeReport& Report();

// MountOfPath of path's folder, looked up once per folder while one WipePath call runs.
std::optional<platform::MountEntry> MountOf(const std::u16string& path);
// Forgets the mount looked up last (at the start and the end of a WipePath call).
void ForgetMount();

// Opens the flush volume for path (reopen: close and open it again; without, keep an open
// one). Succeeds whenever the file system is known, even when its raw device cannot be
// opened: flushing then goes through the file system only.
bool OpenVolumeHandle(const std::u16string& path, bool reopen);
// Writes out what the file system and the raw device hold for the flush volume: the whole
// file system where it is scrubbed raw, else the folder of the file being wiped.
void FlushVolumeHandle();
// Notes a truncation, rename or removal that the next FlushVolumeHandle must write out.
void MarkVolumeChanged();
// Whether the mount may be reached raw by the volume layer (FAT or NTFS kinds with a device).
bool MayScrubRaw(const platform::MountEntry& mount);
void CloseVolumeHandle();

// The folder part of a path (up to its last '/'), or "." without one.
std::u16string FolderOf(std::u16string_view path);
// Text of an OS error for the report.
std::string Reason(const platform::OsError& e);

}  // namespace zk::wipe::detail
