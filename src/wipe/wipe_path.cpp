// The walk of a wipe: a file pass over the entries that match the pattern, then a folder pass
// that wipes and removes every subfolder, depth first; the named folder goes last.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/extents.h"
#include "platform/file.h"
#include "platform/raw_volume.h"
#include "platform/strings.h"
#include "platform/sync.h"
#include "wipe/file_queue.h"
#include "wipe/wipe.h"
#include "wipe/wipe_state.h"

namespace zk::wipe {
namespace pf = zk::platform;
using detail::Report;
using detail::State;

namespace {

constexpr uint32_t kClearable =
    pf::kFileAttributeReadOnly | pf::kFileAttributeHidden | pf::kFileAttributeSystem;
// Attribute bits of files whose bytes are not all stored in place as plain blocks.
constexpr uint32_t kMappedAttributes = pf::kFileAttributeSparse | pf::kFileAttributeCompressed | 0x40;

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Name pattern match: '*' any run, '?' one unit, ASCII letters without case; "*.*" matches
// every name, as it does on the system the pattern comes from.
bool MatchesPattern(std::u16string_view name, std::u16string_view pattern) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  std::size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool TooLong(const std::u16string& path) { return path.size() + 1 > kMaxWipePath; }

// Reads a whole folder before anything in it changes.
bool ListFolder(const std::u16string& folder, std::vector<pf::DirEntry>& out) {
  auto listing = pf::DirListing::Open(folder, pf::DirListing::Links::kRefuse);
  if (!listing) return false;
  for (pf::DirEntry e; listing->Next(e);) out.push_back(std::move(e));
  return true;
}

// The entry of a single path, as a listing would give it.
pf::DirEntry EntryOf(const std::u16string& path) {
  pf::DirEntry e;
  e.name = std::u16string(pf::AfterLastSeparator(path));
  e.attributes = pf::GetFileAttributes(path);
  e.is_symlink = pf::IsSymlink(path);
  if (!e.is_symlink && !(e.attributes & pf::kFileAttributeDirectory)) {
    auto size = pf::GetFileSize(path);
    e.size = size ? *size : 0;
  }
  return e;
}

// The stored runs of a file when it has holes or runs that are not plain blocks in place
// (the sparse and compressed files of this platform); false for an ordinary file.
bool NeedsClusterMap(const std::u16string& name, uint64_t size, std::vector<pf::FileExtent>& runs) {
  auto file = pf::File::Open(name, pf::OpenMode::kRead);
  if (!file) return false;
  auto extents = pf::QueryFileExtents(*file);
  if (!extents) return false;
  runs = std::move(*extents);
  uint64_t stored = 0;
  bool special = false;
  for (const pf::FileExtent& e : runs) {
    stored += e.length;
    special = special || e.encoded || e.unwritten;
  }
  return special || stored < size;
}

// Whether the entry lies on the file system the walk was given; a mount point below it (of
// another file system, or a bind mount) is reported and left alone with all it holds.
bool OnWalkedFileSystem(const std::u16string& name, const pf::FileIdentity* known = nullptr) {
  const auto& s = detail::Shared();
  if (!s.haveWalkTop) return true;
  auto id = known ? pf::Result<pf::FileIdentity>(*known) : pf::IdentityOf(name);
  if (!id) return true;  // gone meanwhile: the steps that follow find nothing to do
  if (pf::SameMount(s.walkTop, *id) && !id->mountRoot) return true;
  WipeReport& report = Report();
  ++report.mounts;
  ++report.failed;
  report.Note(name, "a mount point (another file system), left alone with everything below it");
  return false;
}

void WipeOneFile(const pf::DirEntry& entry, const std::u16string& name) {
  WipeReport& report = Report();
  ++report.files;
  report.bytesTotal += entry.size;
  if (TooLong(name)) {
    ++report.failed;
    report.Note(name, "path longer than 259 units, left untouched");
    return;
  }
  auto id = pf::IdentityOf(name);
  if (id && !OnWalkedFileSystem(name, &*id)) return;
  if (id && !id->regularFile) {
    // A FIFO would hold the wipe at its open, and a device is not this file's data.
    ++report.failed;
    report.Note(name, "not a regular file (a FIFO, socket or device), left untouched");
    return;
  }
  if (id && id->links > 1) {
    // Its data is shared with its other names, which a wipe would leave as empty files.
    ++report.linked;
    if (!detail::Shared().options.linkedToo) {
      ++report.failed;
      report.Note(name, "has " + std::to_string(id->links - 1) +
                            " other name(s) (hard links) that would be emptied; left untouched");
      return;
    }
  }
  // The flush volume; when the file system is unknown the wipe goes on without it.
  detail::OpenVolumeHandle(name, false);
  // Attributes with nothing to clear are left as they are (storing the same word again would
  // only add a metadata write to every later flush).
  if ((entry.attributes & kClearable) != 0 && !pf::SetFileAttributes(name, entry.attributes & ~kClearable)) {
    ++report.failed;
    report.Note(name, "its attributes cannot be cleared, left untouched");
    return;
  }
  std::vector<pf::FileExtent> runs;
  const bool mapped = (entry.attributes & kMappedAttributes) != 0 || NeedsClusterMap(name, entry.size, runs);
  const uint64_t coveredBefore = report.bytesCovered;
  if (mapped && WipeByClusterMap(name) != 0) {
    // Runs are written whole clusters at a time; the file's own bytes are what counts.
    report.bytesCovered = coveredBefore + std::min(report.bytesCovered - coveredBefore, entry.size);
    return;
  }
  report.bytesCovered = coveredBefore;
  // A sparse file whose runs are known is overwritten in place over those runs only.
  OverwriteInPlace(name, entry.size, mapped && !runs.empty() ? &runs : nullptr);
}

}  // namespace

void WipeFoundFile(const pf::DirEntry& entry, const std::u16string& name, int32_t wipe) {
  if (wipe == 0) return;
  if (entry.is_symlink) {
    // A link is removed as a link: whatever it points to is never opened or written.
    WipeReport& report = Report();
    if (pf::DeleteFile(name)) {
      ++report.links;
      ++report.removed;
    } else {
      ++report.failed;
      report.Note(name, "the link cannot be removed");
    }
    return;
  }
  if (entry.attributes & pf::kFileAttributeDirectory) return;
  WipeOneFile(entry, name);
  detail::CloseVolumeHandle();
}

namespace {

// Whether the file gets a progress window, which only the calling thread may open.
bool ShowsProgress(const pf::DirEntry& entry) {
  const WipeOptions& o = detail::Shared().options;
  return o.progress && entry.size >= o.progressMinimum;
}

// Removes the folder full, which the walk has emptied, with its name scrubbed; a folder
// that still holds something stays and is reported.
void RemoveEmptiedFolder(const std::u16string& full) {
  std::vector<pf::DirEntry> left;
  if (ListFolder(full, left) && left.empty()) {
    ScrubAndRemove(full);
  } else {
    WipeReport& report = Report();
    ++report.failed;
    report.Note(full, "the folder is not empty, so it stays");
  }
}

int32_t Walk(const std::u16string& path, std::u16string_view pattern, int32_t wipe, int32_t removeTop,
             detail::FileQueue& queue) {
  // Checked first: where the OS takes no such path, the entry would look missing.
  if (TooLong(path)) {
    queue.Here([&] {
      ++Report().failed;
      Report().Note(path, "path longer than 259 units, left untouched");
    });
    return wipe ? 1 : 0;
  }
  const uint32_t attributes = pf::GetFileAttributes(path);
  if (attributes == pf::kInvalidFileAttributes && !pf::IsSymlink(path)) return wipe ? 1 : 0;
  const bool isFolder = (attributes & pf::kFileAttributeDirectory) && !pf::IsSymlink(path);

  // File pass: the files go to the queue's workers, those with a progress window (and every
  // file when the queue has no workers) are wiped here.
  if (isFolder) {
    std::vector<pf::DirEntry> entries;
    if (!ListFolder(path, entries)) return wipe ? 1 : 0;
    for (const pf::DirEntry& e : entries) {
      if (queue.Cancelled()) break;
      if (!MatchesPattern(e.name, pattern)) continue;
      if (wipe == 0 || (!e.is_symlink && (e.attributes & pf::kFileAttributeDirectory))) continue;
      std::u16string full = pf::JoinPath(path, e.name);
      if (queue.Parallel() && !ShowsProgress(e))
        queue.Submit(e, std::move(full));
      else
        queue.Here([&] { WipeFoundFile(e, full, wipe); });
    }
  } else {
    queue.Here([&] { WipeFoundFile(EntryOf(path), path, wipe); });
  }

  // Folder pass: each subfolder is walked, and removed once everything handed over is done.
  std::vector<pf::DirEntry> folders;
  if (!isFolder || !ListFolder(path, folders)) return 0;
  for (const pf::DirEntry& e : folders) {
    if (queue.Cancelled()) break;
    if (e.is_symlink || !(e.attributes & pf::kFileAttributeDirectory)) continue;
    const std::u16string full = pf::JoinPath(path, e.name);
    if (!queue.Here([&] { return OnWalkedFileSystem(full); })) continue;
    Walk(full, pattern, wipe, 0, queue);
    if (!wipe) continue;
    queue.Drain();
    if (pf::Exists(full)) {
      if (TooLong(full)) continue;  // already reported by the walk of full
      const uint32_t now = pf::GetFileAttributes(full);
      if (now != pf::kInvalidFileAttributes && pf::SetFileAttributes(full, now & ~kClearable)) {
        detail::FlushVolumeHandle();
        detail::OpenVolumeHandle(full, true);
        RemoveEmptiedFolder(full);
      }
    }
  }
  queue.Drain();
  detail::FlushVolumeHandle();
  detail::OpenVolumeHandle(path, true);

  if (wipe && removeTop && !queue.Cancelled() && pf::Exists(path) &&
      pf::SetFileAttributes(path, pf::GetFileAttributes(path) & ~kClearable) && pf::Exists(path)) {
    if (isFolder) RemoveEmptiedFolder(path);
    ReleasePatternBuffers();
  }
  detail::CloseVolumeHandle();
  return 1;
}

// Whether the files of the walk of path may be wiped on several threads: a folder on a file
// system that is flushed through its folders only. Where the volume is scrubbed raw (FAT,
// NTFS), or its kind is unknown, the walk wipes one file after the other.
bool WipesInParallel(const std::u16string& path, int32_t wipe) {
  if (wipe == 0 || !pf::IsDirectory(path) || pf::IsSymlink(path)) return false;
  const auto mount = pf::MountOfPath(path);
  return mount && !detail::MayScrubRaw(*mount);
}

}  // namespace

int32_t WipePath(std::u16string_view path, std::u16string_view pattern, int32_t wipe, int32_t removeTop,
                 WipeReport* report) {
  auto& s = State();
  auto& shared = detail::Shared();
  WipeReport* const previous = s.report;
  s.report = report;
  detail::ForgetMount();
  // Every path below is built from the resolved one: absolute, free of links on the way, so
  // that the volume layer gets the names it finds on the volume.
  auto resolved = pf::ResolvedPath(std::u16string(path));
  int32_t result;
  if (!resolved) {
    result = wipe ? 1 : 0;
    if (TooLong(std::u16string(path))) {
      // Where the OS takes no such path, it is not even seen; it is left alone all the same.
      ++Report().failed;
      Report().Note(path, "path longer than 259 units, left untouched");
    } else if (pf::Exists(path)) {
      ++Report().failed;
      Report().Note(path, "its folder cannot be resolved, left untouched");
    }
  } else {
    // The walk stays on the file system of the path it was given.
    const bool hadTop = shared.haveWalkTop;
    const pf::FileIdentity oldTop = shared.walkTop;
    auto top = pf::IdentityOf(*resolved);
    shared.haveWalkTop = top.ok();
    if (top) shared.walkTop = *top;
    {
      detail::FileQueue queue(WipesInParallel(*resolved, wipe) ? detail::WipeThreads() : 1);
      result = Walk(*resolved, pattern, wipe, removeTop, queue);
    }
    shared.haveWalkTop = hadTop;
    shared.walkTop = oldTop;
  }
  s.report = previous;
  detail::ForgetMount();
  return result;
}

void SetWipeOptions(const WipeOptions& options) { detail::Shared().options = options; }
WipeOptions CurrentWipeOptions() { return detail::Shared().options; }

}  // namespace zk::wipe
