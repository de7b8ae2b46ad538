#include "encrypt/folder_walk.h"

#include "encrypt/container_set.h"
#include "format/path_helpers.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/strings.h"

namespace zk::encrypt {

using platform::DirEntry;
using platform::DirListing;

namespace {

bool IsFolderEntry(const DirEntry& e) {
  return !e.is_symlink && (e.attributes & platform::kFileAttributeDirectory);
}

// The root folder counts nothing (the counterpart of a drive root).
bool IsRoot(const std::u16string& path) { return path.size() <= 1 || (path.size() <= 3 && path[1] == u':'); }

// Stops at the first file found below folder.
bool HasAnyFile(const std::u16string& folder) {
  auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
  if (!listing) return false;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink) continue;
    if (!IsFolderEntry(e)) return true;
    if (HasAnyFile(platform::JoinPath(folder, e.name))) return true;
  }
  return false;
}

}  // namespace

bool IsStorableName(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t ch : name)
    if (ch == u'\\' || ch < 0x20 || ch == 0x7F) return false;
  return true;
}

int32_t EncryptFolderTree(const std::u16string& folder, EncryptContext& c) {
  if (!platform::IsDirectory(folder)) return kOk;
  auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
  if (!listing) return kOk;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink || !IsStorableName(e.name)) continue;
    std::u16string path = platform::JoinPath(folder, e.name);
    int32_t rc;
    if (IsFolderEntry(e)) {
      rc = EncryptFolderTree(path, c);
    } else {
      // The listing examined the entry just now, as the writer would: its word, times and
      // size go to the writer. An entry the listing could not examine has no times; the
      // writer then asks (and fails as it would have).
      SourceFacts facts;
      facts.attributes = e.attributes;
      facts.times = e.times;
      facts.size = e.size;
      if (c.set && c.set->IsOwnVolume(path)) continue;
      rc = EncryptFileEntry(path, c, e.times.last_write != 0 ? &facts : nullptr);
    }
    if (rc != kOk) return rc;
  }
  return kOk;
}

int32_t MeasureItem(const std::u16string& path, uint64_t& total) {
  if (IsRoot(path)) return kOk;
  if (platform::GetFileAttributes(path) == platform::kInvalidFileAttributes) {
    std::size_t sep = platform::LastSeparator(path);
    if (sep == std::u16string::npos || !format::ExistFile(path)) return kFailed;
  }
  if (!platform::Exists(path)) return kFailed;
  if (platform::IsSymlink(path)) return kOk;  // never followed
  if (!platform::IsDirectory(path)) {
    auto file = platform::File::Open(path, platform::OpenMode::kRead);
    if (!file) return kFailed;
    auto size = file->Size();
    if (!size) return kFailed;
    total += *size;
    return kOk;
  }
  auto listing = DirListing::Open(path, DirListing::Links::kRefuse);
  if (!listing) return kFailed;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink) continue;
    if (IsFolderEntry(e)) {
      if (int32_t rc = MeasureItem(platform::JoinPath(path, e.name), total); rc < 0) return rc;
    } else {
      total += e.size;
    }
  }
  return listing->error().code == 0 ? kOk : kFailed;
}

int32_t MeasureItemPolled(const std::u16string& path, uint64_t& total, progress::ProgressDialog* progress) {
  if (IsRoot(path)) return kOk;
  if (!platform::Exists(path)) return -2;
  if (platform::IsSymlink(path)) return kOk;
  if (!platform::IsDirectory(path)) {
    auto file = platform::File::Open(path, platform::OpenMode::kRead);
    if (!file) return -3;
    auto size = file->Size();
    if (!size) return -3;
    total += *size;
    return kOk;
  }
  auto listing = DirListing::Open(path, DirListing::Links::kRefuse);
  if (!listing) return -3;
  DirEntry e;
  while (listing->Next(e)) {
    if (!e.is_symlink) {
      if (IsFolderEntry(e)) {
        if (int32_t rc = MeasureItemPolled(platform::JoinPath(path, e.name), total, progress); rc < 0)
          return rc;
      } else {
        total += e.size;
      }
    }
    if (progress && progress::IsCancelled(progress)) return -12;
  }
  return kOk;
}

bool HasEmptySubfolder(const std::u16string& folder) {
  if (!platform::IsDirectory(folder)) return false;
  auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
  if (!listing) return false;
  DirEntry e;
  while (listing->Next(e)) {
    if (!IsFolderEntry(e)) continue;
    std::u16string sub = platform::JoinPath(folder, e.name);
    if (!HasAnyFile(sub)) return true;
    if (HasEmptySubfolder(sub)) return true;
  }
  return false;
}

void CountFiles(const std::u16string& path, uint64_t& counter) {
  if (IsRoot(path) || !platform::Exists(path) || platform::IsSymlink(path)) return;
  if (!platform::IsDirectory(path)) {
    ++counter;
    return;
  }
  auto listing = DirListing::Open(path, DirListing::Links::kRefuse);
  if (!listing) return;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink) continue;
    if (IsFolderEntry(e))
      CountFiles(platform::JoinPath(path, e.name), counter);
    else
      ++counter;
  }
}

bool HasUnstorableEntry(const std::u16string& folder) {
  if (!platform::IsDirectory(folder)) return false;
  auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
  if (!listing) return true;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink || !IsStorableName(e.name)) return true;
    if (IsFolderEntry(e) && HasUnstorableEntry(platform::JoinPath(folder, e.name))) return true;
  }
  return listing->undecodable() != 0 || listing->error().code != 0;
}

}  // namespace zk::encrypt
