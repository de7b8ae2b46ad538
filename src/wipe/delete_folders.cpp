// Plain folder deletion: depth first, files given normal attributes and deleted, subfolders
// emptied and removed, links removed as links, then the folder itself.
#include "wipe/delete_folders.h"

#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/strings.h"

namespace zk::wipe {
namespace {

namespace pf = zk::platform;

// When the current directory is path itself, moves it to the parent folder so that path can
// be removed: the drive part (the first two characters when the second is a colon) joined
// with what follows it up to and including the last separator.
void ReleaseCurrentDirectory(std::u16string_view path) {
  auto cwd = pf::GetCurrentDirectory();
  if (!cwd || cwd->empty() || !pf::SamePathText(*cwd, path)) return;
  std::u16string_view text = *cwd;
  std::u16string_view drive =
      (text.size() >= 2 && text[1] == u':') ? text.substr(0, 2) : std::u16string_view();
  std::u16string_view folder = pf::UpToLastSeparator(text.substr(drive.size()));
  std::u16string parent(drive);
  parent += folder;
  (void)pf::SetCurrentDirectory(parent);
}

}  // namespace

int32_t DeleteFolders(std::u16string_view path) {
  const uint32_t attributes = pf::GetFileAttributes(path);
  if (attributes == pf::kInvalidFileAttributes) return -1;
  // A link never carries the directory bit, so a link named here is left alone like a file.
  if (!(attributes & pf::kFileAttributeDirectory)) return 0;

  // The whole listing is read before anything is removed, so that a deep tree does not hold
  // one open folder per level.
  std::vector<pf::DirEntry> entries;
  {
    auto listing = pf::DirListing::Open(path, pf::DirListing::Links::kRefuse);
    if (!listing) return -1;
    for (pf::DirEntry e; listing->Next(e);) entries.push_back(std::move(e));
  }

  std::u16string base(path);
  base += pf::kPathSeparator;
  for (const pf::DirEntry& e : entries) {
    std::u16string name = base + e.name;
    if (e.is_symlink) {
      // Removed as a link; its target, wherever it is, stays untouched.
      (void)pf::DeleteFile(name);
    } else if (e.attributes & pf::kFileAttributeDirectory) {
      (void)DeleteFolders(name);
    } else {
      (void)pf::SetFileAttributes(name, pf::kFileAttributeNormal);
      (void)pf::DeleteFile(name);
    }
  }

  ReleaseCurrentDirectory(path);
  (void)pf::SetFileAttributes(path, pf::kFileAttributeNormal);
  return pf::RemoveDirectory(path).ok() ? 1 : 0;
}

void RemoveCreatedFolders(const std::vector<std::u16string>* created) {
  if (!created) return;
  for (auto it = created->rbegin(); it != created->rend(); ++it)
    if (pf::IsDirectory(*it)) DeleteFolders(*it);
}

}  // namespace zk::wipe
