// Folder listing with opendir/readdir; each entry is examined with statx relative to the
// open folder, without following links.
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/stat_info.h"
#include "platform/strings.h"

namespace zk::platform {

// Owns the open stream. os_folder is kept only to build full paths, because stored attributes are
// looked up by path and not relative to the descriptor.
struct DirListing::State {
  DIR* dir = nullptr;
  std::string os_folder;  // with a trailing '/'
  OsError error{};
  std::size_t undecodable = 0;
  ~State() {
    if (dir) closedir(dir);
  }
};

DirListing::DirListing() = default;
DirListing::DirListing(DirListing&&) noexcept = default;
DirListing& DirListing::operator=(DirListing&&) noexcept = default;
DirListing::~DirListing() = default;

Result<DirListing> DirListing::Open(std::u16string_view folder, Links links) {
  auto os = ToOsPath(folder);
  if (!os) return os.error();
  // O_NOFOLLOW refuses a link in the last path component only; links earlier in the path are still
  // followed.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  int fd = ::open(os->c_str(), flags);
  if (fd < 0) return LastError("opendir");
  // On success the stream owns fd, and closedir closes both. On failure fd is still ours, and the
  // error is saved before close can change errno.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    OsError e = LastError("opendir");
    ::close(fd);
    return e;
  }
  DirListing listing;
  listing.s_ = std::make_unique<State>();
  listing.s_->dir = dir;
  listing.s_->os_folder = std::move(*os);
  // ToOsPath refuses an empty path, so back() has a character to read; the root "/" does not
  // become "//".
  if (listing.s_->os_folder.back() != '/') listing.s_->os_folder += '/';
  return listing;
}

// Returns false both at the end and on a read error; error() tells them apart.
bool DirListing::Next(DirEntry& out) {
  if (!s_ || !s_->dir) return false;
  for (;;) {
    // readdir returns null for the end and for a failure alike, and leaves errno alone at the end,
    // so a stale value here would look like an error.
    errno = 0;
    dirent* d = readdir(s_->dir);
    if (!d) {
      if (errno != 0) s_->error = LastError("readdir");
      return false;
    }
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    auto wide = Utf8ToUtf16(name);
    if (!wide) {
      // A name that does not convert is skipped but counted, so the caller can learn that the
      // listing is incomplete.
      ++s_->undecodable;
      continue;
    }
    auto st = posix::StatAt(dirfd(s_->dir), name, false);
    if (!st) {
      if (st.error().code == ENOENT) continue;  // removed while we listed
      // Report what the folder entry itself tells.
      out.name = std::move(*wide);
      out.is_symlink = d->d_type == DT_LNK;
      out.attributes = d->d_type == DT_DIR ? kFileAttributeDirectory
                       : out.is_symlink    ? (kFileAttributeReparsePoint | kFileAttributeArchive)
                                           : kFileAttributeArchive;
      out.size = 0;
      out.times = {};
      return true;
    }
    std::string full = s_->os_folder + name;
    // An empty path makes AttributesOf derive the word from mode and name instead.
    if (full.size() >= PATH_MAX) full.clear();  // too long to look up its stored word
    out.name = std::move(*wide);
    out.is_symlink = S_ISLNK(st->mode);
    out.attributes = posix::AttributesOf(*st, name, full);
    out.size = out.is_symlink ? 0 : st->size;
    out.times = st->times;
    return true;
  }
}

OsError DirListing::error() const { return s_ ? s_->error : OsError{EBADF, "readdir"}; }

std::size_t DirListing::undecodable() const { return s_ ? s_->undecodable : 0; }

}  // namespace zk::platform
