// Removal of a wiped entry: random renames on NTFS, then the volume layer's removal, which
// deletes the entry through the file system and overwrites its slots or record on the raw
// volume; removal through the file system alone where the raw volume is out of reach.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/raw_volume.h"
#include "platform/strings.h"
#include "platform/sync.h"
#include "wipe/volume/volume.h"
#include "wipe/wipe.h"
#include "wipe/wipe_state.h"

namespace zk::wipe {
namespace pf = zk::platform;
using detail::Report;
using detail::State;

namespace detail {

std::u16string FolderOf(std::u16string_view path) {
  const std::size_t slash = pf::LastSeparator(path);
  if (slash == std::u16string_view::npos) return u".";
  if (slash == 0) return std::u16string(1, pf::kPathSeparator);
  return std::u16string(path.substr(0, slash));
}

std::string Reason(const pf::OsError& e) {
  return e.code ? std::string(std::strerror(e.code)) : "unknown error";
}

std::optional<pf::MountEntry> MountOf(const std::u16string& path) {
  WipeState& s = State();
  const std::u16string folder = FolderOf(path);
  if (!s.haveMount || s.mountFolder != folder) {
    s.mount = pf::MountOfPath(path);
    s.mountFolder = folder;
    s.haveMount = true;
  }
  return s.mount;
}

void ForgetMount() {
  WipeState& s = State();
  s.haveMount = false;
  s.mount.reset();
  s.mountFolder.clear();
}

bool MayScrubRaw(const pf::MountEntry& mount) {
  if (mount.device.empty()) return false;
  static const char* const kKinds[] = {"vfat", "msdos", "fat", "ntfs", "ntfs3", "fuseblk", "fuse"};
  for (const char* k : kKinds)
    if (mount.fsType == k) return true;
  return mount.fsType.rfind("fuse.", 0) == 0;
}

bool OpenVolumeHandle(const std::u16string& path, bool reopen) {
  WipeState& s = State();
  if (s.flushOpen && !reopen) return true;
  // Flushing through the folder holds no handle: opening again for the same folder is
  // already done.
  if (s.flushOpen && !s.flushRaw && FolderOf(path) == s.flushFolder) return true;
  // One opened again keeps what is pending; one opened afresh on a volume that is read raw
  // flushes at least once (what the file system caches may not be on it yet).
  const bool fresh = !s.flushOpen;
  const bool pending = s.flushOpen && s.flushPending;
  CloseVolumeHandle();
  s.flushPending = pending;
  s.flushFolder = FolderOf(path);
  auto mount = MountOf(path);
  if (!mount) return false;
  s.flushRaw = MayScrubRaw(*mount);
  if (fresh && s.flushRaw) s.flushPending = true;
  // Without access to the raw device the volume is still flushed through the file system.
  if (s.flushRaw) (void)s.flushDevice.Open(mount->device, false);
  s.flushOpen = true;
  return true;
}

void MarkVolumeChanged() { State().flushPending = true; }

void FlushVolumeHandle() {
  WipeState& s = State();
  if (!s.flushOpen) return;
  if (!s.flushRaw) {
    // Nothing is read raw here: the names changed in the folder are made durable, and
    // nothing else of the file system (or of other programs) is flushed. Nothing changed
    // since the last flush: there is nothing to write out.
    if (!s.flushPending) return;
    s.flushPending = false;
    (void)pf::SyncFolder(s.flushFolder);
    return;
  }
  // The raw volume is read next: every flush reaches it, since a removal or a change of the
  // file system's own tables is not always marked as pending, and a raw read of a table the
  // file system has not written yet would be stale.
  s.flushPending = false;
  (void)pf::SyncFileSystemOf(s.flushFolder);
  if (s.flushDevice.IsOpen()) (void)s.flushDevice.Flush();
}

void CloseVolumeHandle() {
  WipeState& s = State();
  s.flushDevice.Close();
  s.flushOpen = false;
  s.flushRaw = false;
}

}  // namespace detail

void PeekIdle(int count) {
  for (int k = 0; k <= count; ++k) std::this_thread::yield();
}

void WipeReport::Note(std::u16string_view path, std::string_view reason) {
  if (!problem.empty() && !problemIsInformation) return;
  problemIsInformation = false;
  problem.assign(path);
  problem += u": ";
  for (char c : reason) problem.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void WipeReport::Inform(std::u16string_view path, std::string_view reason) {
  if (!problem.empty()) return;
  Note(path, reason);
  problemIsInformation = true;
}

void WipeReport::Fold(const WipeReport& later) {
  files += later.files;
  overwritten += later.overwritten;
  clusterMapped += later.clusterMapped;
  renamed += later.renamed;
  removed += later.removed;
  links += later.links;
  scrubbed += later.scrubbed;
  rawSkipped += later.rawSkipped;
  failed += later.failed;
  linked += later.linked;
  mounts += later.mounts;
  bytesTotal += later.bytesTotal;
  bytesCovered += later.bytesCovered;
  cancelled = cancelled || later.cancelled;
  if (later.volumeKind != 0) volumeKind = later.volumeKind;
  if (later.problem.empty()) return;
  // The later part's text is its first failure, else its first skip: what Note and Inform
  // would have kept had it been recorded here.
  if (later.problemIsInformation) {
    if (problem.empty()) {
      problem = later.problem;
      problemIsInformation = true;
    }
  } else if (problem.empty() || problemIsInformation) {
    problem = later.problem;
    problemIsInformation = false;
  }
}

namespace {

// Letters for the random names, drawn from the OS generator in batches.
class RandomLetters {
 public:
  char16_t Next() {
    // Bytes from 234 (9 x 26) up are drawn again, so that every letter is equally likely.
    for (int tries = 0; tries < 256; ++tries) {
      if (used_ == sizeof bytes_) {
        if (!pf::OsRandom(bytes_, sizeof bytes_).ok()) break;
        used_ = 0;
      }
      const uint8_t b = bytes_[used_++];
      if (b < 26 * 9) return static_cast<char16_t>(u'A' + b % 26);
    }
    return static_cast<char16_t>(u'A' + std::rand() % 26);
  }
  ~RandomLetters() { std::memset(bytes_, 0, sizeof bytes_); }

 private:
  uint8_t bytes_[256] = {};
  std::size_t used_ = sizeof bytes_;
};

// Names drawn for one rename before it counts as failed.
constexpr int kDrawsPerRename = 16;

// Gives the entry ten random names of the same shape (its dots kept), cutting a file to zero
// again after each. current ends as the last name that took. False when a cut failed: the
// entry then stays under its random name.
bool RenameTenTimes(std::u16string& current) {
  WipeReport& report = Report();
  const std::size_t start = pf::LastSeparator(current) + 1;
  const bool isFile = !pf::IsDirectory(current);
  bool renamed = false;
  RandomLetters letters;
  // A file is cut through one descriptor opened at its first new name: the descriptor
  // follows the file through the renames that come after.
  std::optional<pf::File> cut;
  for (int k = 0; k < 10; ++k) {
    // A drawn name can be taken, by an entry of the folder or by a sibling that another
    // thread is renaming at the same moment (short names leave few to draw from): draw again.
    std::u16string next = current;
    pf::Status moved;
    for (int draw = 0; draw < kDrawsPerRename; ++draw) {
      for (std::size_t i = start; i < next.size(); ++i)
        if (current[i] != u'.') next[i] = letters.Next();
      moved = pf::MoveFile(current, next, pf::MoveMode::kFailIfExists);
      if (moved || !moved.error().IsAlreadyExists()) break;
    }
    if (!moved) break;
    detail::MarkVolumeChanged();
    renamed = true;
    detail::FlushVolumeHandle();
    detail::OpenVolumeHandle(next, true);
    if (isFile) {
      if (!cut) {
        auto opened = pf::File::Open(next, pf::OpenMode::kOverwrite);
        if (!opened) {
          ++report.failed;
          report.Note(next, "cannot be cut to zero after a rename; left under this random name");
          current = next;
          return false;
        }
        cut = std::move(*opened);
      }
      // Cut again; only a file that had grown meanwhile has anything to cut and write out.
      auto had = cut->Size();
      if (!had || *had > 0) {
        (void)cut->Truncate(0);
        (void)pf::SyncFileData(*cut);
        detail::MarkVolumeChanged();
      }
    }
    current = next;
    PeekIdle(0);
    detail::FlushVolumeHandle();
  }
  if (renamed) ++report.renamed;
  return true;
}

// Removal through the file system only.
bool RemoveThroughFileSystem(const std::u16string& name) {
  return pf::IsDirectory(name) ? pf::RemoveDirectory(name).ok() : pf::DeleteFile(name).ok();
}

}  // namespace

bool ScrubAndRemove(const std::u16string& name) {
  WipeReport& report = Report();
  // Whatever the file system still caches must be on the volume before it is read raw; a
  // volume that cannot be read raw is not asked for one.
  auto mount = detail::MountOf(name);
  std::unique_ptr<volume::VolumeAccess> volume;
  int why = ENODEV;
  if (mount && detail::MayScrubRaw(*mount)) {
    (void)pf::SyncFileSystemOf(detail::FolderOf(name));
    errno = 0;
    volume = volume::OpenVolumeObject(name, 0, 0, 1);
    why = errno;
  }
  detail::FlushVolumeHandle();
  std::u16string current = name;
  if (!volume || volume->kind() == volume::VolumeKind::kNtfs) {
    // On NTFS, and where the kind is unknown, the old name is hidden behind ten others first.
    if (!RenameTenTimes(current)) return false;
  }
  if (!volume) {
    const bool removed = RemoveThroughFileSystem(current);
    detail::MarkVolumeChanged();
    detail::FlushVolumeHandle();
    if (!removed) {
      ++report.failed;
      report.Note(current, "cannot be removed");
      return false;
    }
    ++report.removed;
    ++report.rawSkipped;
    report.Inform(name,
                  std::string("removed through the file system only; raw scrub skipped: ") +
                      (why == ENODEV || why == 0
                           ? "the volume is not a FAT or NTFS volume whose device is known"
                           : "the raw volume cannot be opened (" + std::string(std::strerror(why)) + ")"));
    return true;
  }
  report.volumeKind = static_cast<int>(volume->kind());
  (void)pf::SyncFileSystemOf(detail::FolderOf(current));
  const bool removedRaw = volume->RemoveEntry(current, true);
  detail::MarkVolumeChanged();
  if (removedRaw) {
    detail::FlushVolumeHandle();
    ++report.removed;
    ++report.scrubbed;
    return true;
  }
  detail::FlushVolumeHandle();
  // The volume layer could not find the entry on the raw volume (or refused it); the wipe
  // still removes it, and says that its traces stay.
  if (!pf::Exists(current)) {
    ++report.removed;
    ++report.rawSkipped;
    report.Inform(name, "removed, but its slots or record could not be overwritten on the raw volume");
    return true;
  }
  const bool removed = RemoveThroughFileSystem(current);
  detail::MarkVolumeChanged();
  if (!removed) {
    ++report.failed;
    report.Note(current, "cannot be removed");
    return false;
  }
  ++report.removed;
  ++report.rawSkipped;
  report.Inform(
      name,
      "removed through the file system; its entry was not found on the raw volume, so it was not scrubbed");
  return true;
}

}  // namespace zk::wipe
