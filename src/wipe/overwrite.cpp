// Overwriting a file's contents: in place through the file system, or run by run on the raw
// volume for files whose bytes the file system does not keep as plain blocks in place.
#include <algorithm>
#include <cstdio>

#include "platform/extents.h"
#include "platform/file.h"
#include "platform/raw_volume.h"
#include "platform/strings.h"
#include "wipe/wipe.h"
#include "wipe/wipe_state.h"

namespace zk::wipe {
namespace pf = zk::platform;
using detail::Report;
using detail::State;

namespace {

// Passes written through an open file at its position.
class FileTarget : public PassTarget {
 public:
  explicit FileTarget(pf::File& file) : file_(file) {}
  bool Write(const uint8_t* data, std::size_t n) override { return file_.Write(data, n).ok(); }
  bool Skip(int64_t distance) override { return file_.Seek(distance, pf::SeekFrom::kCurrent).ok(); }

 private:
  pf::File& file_;
};

// Passes written on the raw volume from a byte offset.
class RawTarget : public PassTarget {
 public:
  RawTarget(pf::RawVolume& volume, uint64_t offset) : volume_(volume), offset_(offset) {}
  bool Write(const uint8_t* data, std::size_t n) override {
    if (!volume_.WriteAt(offset_, data, n)) return false;
    offset_ += n;
    return true;
  }
  bool Skip(int64_t distance) override {
    if (distance < 0 && static_cast<uint64_t>(-distance) > offset_) return false;
    offset_ = static_cast<uint64_t>(static_cast<int64_t>(offset_) + distance);
    return true;
  }

 private:
  pf::RawVolume& volume_;
  uint64_t offset_;
};

// File systems on one device whose extent maps give byte offsets on that device. Others
// (btrfs and other multi-device or copy-on-write systems) report addresses of their own, where
// a raw write would land on other data.
bool PhysicalIsDeviceOffset(const std::string& fsType) {
  static const char* const kKnown[] = {"vfat", "msdos", "ntfs", "ntfs3", "ext2", "ext3", "ext4", "xfs"};
  for (const char* k : kKnown)
    if (fsType == k) return true;
  return false;
}

}  // namespace

void OverwriteFile(const std::u16string& name, uint64_t size) { OverwriteInPlace(name, size, nullptr); }

void OverwriteInPlace(const std::u16string& name, uint64_t size, const std::vector<pf::FileExtent>* runs) {
  WipeReport& report = Report();
  auto cluster = pf::GetClusterSize(name);
  PeekIdle(0);
  if (!cluster || *cluster == 0) {
    ++report.failed;
    report.Note(name, "cluster size unknown, left untouched");
    return;
  }
  SetCurrentClusterSize(*cluster);
  {
    auto file = pf::File::Open(name, pf::OpenMode::kOverwrite);
    if (!file) {
      ++report.failed;
      report.Note(name, "cannot be opened for writing (" + detail::Reason(file.error()) + "), left untouched");
      return;
    }
    FileTarget target(*file);
    // Writes the passes over [from, from + length) in pieces, with no repositioning between.
    auto writeRange = [&](uint64_t from, uint64_t length) {
      if (!file->Seek(static_cast<int64_t>(from)).ok()) return false;
      for (uint64_t done = 0; done < length;) {
        const uint64_t piece = std::min(length - done, kOverwritePiece);
        if (!WritePasses(target, static_cast<uint32_t>(piece))) return false;
        done += piece;
      }
      return true;
    };
    bool ok = true;
    if (runs) {
      // Only the stored runs: writing the holes would allocate them.
      for (const pf::FileExtent& e : *runs) {
        if (!ok || e.logical >= size) continue;
        ok = writeRange(e.logical, std::min(e.length, size - e.logical));
      }
    } else if (size > 0) {
      // The last byte first, then everything before it. The file is flushed and opened again
      // between the two: some FUSE file systems drop or misplace a write that goes back
      // inside a file smaller than a cluster on the same open file.
      ok = writeRange(size - 1, 1) && file->Flush().ok();
      if (ok && size > 1) {
        (void)file->Close();
        auto again = pf::File::Open(name, pf::OpenMode::kOverwrite);
        ok = again.ok();
        if (ok) {
          *file = std::move(*again);
          ok = writeRange(0, size - 1);
        }
      }
    }
    if (!ok) {
      ++report.failed;
      report.Note(name, "a write failed; partly overwritten, left in place");
      return;
    }
    (void)file->Flush();
  }
  ++report.overwritten;
  {
    // Cut to zero length and written through to the disk.
    auto cut = pf::File::Open(name, pf::OpenMode::kWriteCreateAlways);
    if (cut) {
      (void)cut->Truncate(0);
      (void)cut->Flush();
    }
  }
  detail::FlushVolumeHandle();
  detail::OpenVolumeHandle(name, true);
  if (!ScrubAndRemove(name))
    detail::CloseVolumeHandle();
  else
    detail::FlushVolumeHandle();
}

bool OverwriteFileClusters(pf::RawVolume& volume, uint32_t clusterBytes, const pf::File& file, bool& found,
                           bool& complete) {
  found = false;
  complete = false;
  if (clusterBytes == 0) return false;
  auto extents = pf::QueryFileExtents(file);
  if (!extents) {
    if (extents.error().code != EOPNOTSUPP && extents.error().code != EINVAL) std::fputs("Scanning file: ", stdout);
    return false;
  }
  for (const pf::FileExtent& e : *extents) {
    if (e.length == 0) continue;
    found = true;
    // Bytes that are not plain blocks at their physical offset cannot be reached raw.
    if (e.encoded) return false;
    if (!volume.IsOpen()) return true;
    const uint64_t length = (e.length + clusterBytes - 1) / clusterBytes * clusterBytes;
    if (e.physical > volume.Size() || length > volume.Size() - e.physical) return false;
    RawTarget target(volume, e.physical);
    for (uint64_t done = 0; done < length;) {
      const uint64_t piece = std::min(length - done, kOverwritePiece);
      if (!WritePasses(target, static_cast<uint32_t>(piece))) return true;
      done += piece;
    }
  }
  (void)volume.Flush();
  complete = true;
  return true;
}

int WipeByClusterMap(const std::u16string& name) {
  WipeReport& report = Report();
  auto& s = State();
  auto mount = pf::MountOfPath(name);
  if (!mount || mount->device.empty()) {
    report.Note(name, "its volume's raw device is unknown; overwritten in place instead");
    return 0;
  }
  if (!PhysicalIsDeviceOffset(mount->fsType)) {
    report.Note(name, "its file system does not map runs to device offsets; overwritten in place instead");
    return 0;
  }
  if (!s.mapVolume.IsOpen() || s.mapDevice != mount->device) {
    s.mapVolume.Close();
    s.mapDevice.clear();
    auto cluster = pf::GetClusterSize(name);
    if (!cluster || *cluster == 0 || !s.mapVolume.Open(mount->device, true)) {
      report.Note(name, "its raw volume cannot be opened; overwritten in place instead");
      return 0;
    }
    s.mapDevice = mount->device;
    s.mapClusterBytes = *cluster;
  }
  bool found = false, complete = false;
  {
    auto file = pf::File::Open(name, pf::OpenMode::kRead);
    if (!file) {
      report.Note(name, "cannot be opened to read its cluster map; overwritten in place instead");
      return 0;
    }
    // The map is only meaningful once the file system has placed every block.
    (void)file->Flush();
    (void)pf::SyncFileSystemOf(name);
    if (!OverwriteFileClusters(s.mapVolume, s.mapClusterBytes, *file, found, complete) || !complete) {
      report.Note(name, "its cluster runs cannot be written on the raw volume; overwritten in place instead");
      return 0;
    }
  }
  if (!found) return 0;
  ++report.clusterMapped;
  ScrubAndRemove(name);
  return 1;
}

}  // namespace zk::wipe
