// Overwriting a file's contents: in place through the file system, or run by run on the raw
// volume for files whose bytes the file system does not keep as plain blocks in place.
#include <algorithm>
#include <cstdio>

#include "platform/extents.h"
#include "platform/file.h"
#include "platform/positional_io.h"
#include "platform/raw_volume.h"
#include "platform/strings.h"
#include "platform/sync.h"
#include "progress/progress.h"
#include "progress/texts.h"
#include "wipe/wipe.h"
#include "wipe/wipe_state.h"

namespace zk::wipe {
namespace pf = zk::platform;
using detail::Report;
using detail::State;

namespace {

// Passes written through an open file at a position of its own: positional writes of 64 KiB
// units, so a skip costs no system call. (Gathering a whole piece into one write measured
// slower: the page cache throttles one 12 MiB write harder than 192 of 64 KiB.)
class FileTarget : public PassTarget {
 public:
  explicit FileTarget(pf::File& file) : file_(file) {}
  void SetPosition(uint64_t position) { pos_ = position; }

  bool Write(const uint8_t* data, std::size_t n) override {
    const pf::IoPiece piece{data, n};
    if (!pf::WriteGatherAt(file_, pos_, &piece, 1).ok()) return false;
    pos_ += n;
    return true;
  }
  bool Skip(int64_t distance) override {
    if (distance < 0 && static_cast<uint64_t>(-distance) > pos_) return false;
    pos_ = static_cast<uint64_t>(static_cast<int64_t>(pos_) + distance);
    return true;
  }
  bool Sync() override { return pf::SyncFileData(file_).ok(); }

 private:
  pf::File& file_;
  uint64_t pos_ = 0;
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
  bool Sync() override { return volume_.Flush(); }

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

namespace {

// The progress window of one large file, when the front end asked for one: one step per MiB
// overwritten. Done returns false once the user has cancelled.
class FileProgress {
 public:
  FileProgress(const std::u16string& name, uint64_t size) {
    const WipeOptions& o = detail::Shared().options;
    if (!o.progress || size < o.progressMinimum) return;
    dialog_ = progress::OpenProgress(progress::kProductCaption, ZK_CLIP_ENCRYPT);
    progress::SetProgressRange(
        dialog_, static_cast<int32_t>(std::min<uint64_t>((size + kMiB - 1) / kMiB, INT32_MAX)), 1);
    progress::SetProgressText(dialog_, name);
  }
  ~FileProgress() { progress::DestroyProgress(dialog_); }
  FileProgress(const FileProgress&) = delete;
  FileProgress& operator=(const FileProgress&) = delete;

  bool Done(uint64_t bytes) {
    if (!dialog_) return true;
    progress::SetProgressPos(dialog_, static_cast<int32_t>(std::min<uint64_t>(bytes / kMiB, INT32_MAX)));
    return progress::IsCancelled(dialog_) == 0;
  }

 private:
  static constexpr uint64_t kMiB = 1 << 20;
  progress::ProgressDialog* dialog_ = nullptr;
};

}  // namespace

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
      report.Note(name,
                  "cannot be opened for writing (" + detail::Reason(file.error()) + "), left untouched");
      return;
    }
    // The file opened must be the one the walk examined: on the walked file system, and
    // without other names unless those are to go too (an entry swapped after the checks, for
    // a link to a file elsewhere, is caught here).
    if (auto id = pf::IdentityOf(*file); id) {
      const auto& s = detail::Shared();
      const bool elsewhere = s.haveWalkTop && !pf::SameMount(s.walkTop, *id);
      if (elsewhere || (id->links > 1 && !s.options.linkedToo)) {
        ++report.failed;
        report.Note(name,
                    "changed while it was being wiped (now another file system's or with other names), left "
                    "untouched");
        return;
      }
    }
    FileTarget target(*file);
    FileProgress progress(name, size);
    uint64_t done = 0;
    bool cancelled = false;
    // Writes the passes over [from, from + length) in pieces, one after the other.
    auto writeRange = [&](uint64_t from, uint64_t length) {
      target.SetPosition(from);
      for (uint64_t at = 0; at < length;) {
        const uint64_t piece = std::min(length - at, kOverwritePiece);
        if (!WritePasses(target, static_cast<uint32_t>(piece), &report.bytesCovered)) return false;
        // The disk starts on the last pass of this piece while the next one is written (not
        // for the skipping methods, whose scattered clusters measured slower that way).
        if (CurrentWipeMethod() > 2) (void)file->StartWriteback(from + at, piece);
        at += piece;
        done += piece;
        if (!progress.Done(done)) {
          cancelled = true;
          return false;
        }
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
      // The last byte first, then everything before it. On the FUSE kinds of volume (and
      // where the volume is unknown) the file is flushed and opened again between the two:
      // some FUSE file systems drop or misplace a write that goes back inside a file smaller
      // than a cluster on the same open file. Elsewhere both go through one descriptor, and
      // the flush after the last pass puts them on the disk together.
      const auto mount = detail::MountOf(name);
      const bool reopen = !mount || mount->fsType.rfind("fuse", 0) == 0;
      ok = writeRange(size - 1, 1) && (!reopen || pf::SyncFileData(*file).ok());
      if (ok && size > 1) {
        if (reopen) {
          (void)file->Close();
          auto again = pf::File::Open(name, pf::OpenMode::kOverwrite);
          ok = again.ok();
          if (ok) *file = std::move(*again);
        }
        if (ok) ok = writeRange(0, size - 1);
      }
    }
    if (!ok) {
      ++report.failed;
      if (cancelled) {
        report.cancelled = true;
        report.Note(name, "cancelled; partly overwritten, left in place");
      } else {
        report.Note(name, "a write failed; partly overwritten, left in place");
      }
      return;
    }
    // The last pass on the disk; the size is unchanged, so the data is all there is to write.
    (void)pf::SyncFileData(*file);
  }
  ++report.overwritten;
  {
    // Cut to zero length and written through to the disk.
    auto cut = pf::File::Open(name, pf::OpenMode::kWriteCreateAlways);
    // The cut is on the disk with the file's own data sync (the new length is what reading
    // the file back needs, so fdatasync writes it); the folder has not changed, so only a
    // failed sync, or a volume about to be read raw, asks for a flush of the volume.
    const bool cutDurable = cut && cut->Truncate(0).ok() && pf::SyncFileData(*cut).ok();
    if (!cutDurable || State().flushRaw) detail::MarkVolumeChanged();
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
    if (extents.error().code != EOPNOTSUPP && extents.error().code != EINVAL)
      std::fputs("Scanning file: ", stdout);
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
      if (!WritePasses(target, static_cast<uint32_t>(piece), &Report().bytesCovered)) return true;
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
    report.Inform(name, "its volume's raw device is unknown; overwritten in place instead");
    return 0;
  }
  if (!PhysicalIsDeviceOffset(mount->fsType)) {
    report.Inform(name, "its file system does not map runs to device offsets; overwritten in place instead");
    return 0;
  }
  if (!s.mapVolume.IsOpen() || s.mapDevice != mount->device) {
    s.mapVolume.Close();
    s.mapDevice.clear();
    auto cluster = pf::GetClusterSize(name);
    if (!cluster || *cluster == 0 || !s.mapVolume.Open(mount->device, true)) {
      report.Inform(name, "its raw volume cannot be opened; overwritten in place instead");
      return 0;
    }
    s.mapDevice = mount->device;
    s.mapClusterBytes = *cluster;
  }
  bool found = false, complete = false;
  {
    auto file = pf::File::Open(name, pf::OpenMode::kRead);
    if (!file) {
      report.Inform(name, "cannot be opened to read its cluster map; overwritten in place instead");
      return 0;
    }
    // The map is only meaningful once the file system has placed every block.
    (void)file->Flush();
    (void)pf::SyncFileSystemOf(name);
    if (!OverwriteFileClusters(s.mapVolume, s.mapClusterBytes, *file, found, complete) || !complete) {
      report.Inform(name,
                    "its cluster runs cannot be written on the raw volume; overwritten in place instead");
      return 0;
    }
  }
  if (!found) return 0;
  ++report.clusterMapped;
  ScrubAndRemove(name);
  return 1;
}

}  // namespace zk::wipe
