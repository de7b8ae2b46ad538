// Folder listing: the counterpart of "find first / find next". Entries come in the OS's
// order, "." and ".." are passed over, and each entry is examined without following links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace zk::platform {

// One entry of a folder: its name (not the full path) and what the attribute and time
// queries would say of it. A link has is_symlink set, size 0 and never the directory bit.
struct DirEntry {
  std::u16string name;
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileTimes times;
  bool is_symlink = false;
};

// An open listing of one folder.
class DirListing {
 public:
  DirListing();
  DirListing(DirListing&&) noexcept;
  DirListing& operator=(DirListing&&) noexcept;
  ~DirListing();

  // Whether Open may list a folder that folder reaches through a final symbolic link.
  enum class Links { kFollow, kRefuse };

  // Opens the listing of folder; fails when it is not a folder or cannot be read. Walks pass
  // kRefuse for the folders they descend into, so a folder swapped for a link after it was
  // examined is not listed (ENOTDIR on Linux).
  static Result<DirListing> Open(std::u16string_view folder, Links links = Links::kFollow);

  // Fills out with the next entry; false at the end or on a read error (see error()).
  // Entries that vanish while listed are passed over; so are names that are not valid
  // UTF-8, which are counted in undecodable().
  bool Next(DirEntry& out);
  // The error that ended the listing early; code 0 when it ran to its end.
  OsError error() const;
  // How many names were passed over because they could not be decoded.
  std::size_t undecodable() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zk::platform
