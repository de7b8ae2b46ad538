// Plain removal of a folder with everything in it, through the file system only (nothing is
// overwritten): the host's export and the engines' clean-up of folders they made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zk::wipe {

// Removes the folder path (no trailing separator) and its whole tree, depth first. Returns -1
// when path does not exist or cannot be listed, 0 when it names a file or a link (nothing is
// done) or when something in the tree resisted removal, nonzero when the folder is gone.
// Links inside the tree are removed as links, never followed; entries whose path would
// exceed the platform's limits are left alone (so the folder stays and the result is 0).
// When the process's current directory is path itself, it moves to the parent first.
int32_t DeleteFolders(std::u16string_view path);

// Removes the folders of `created` (as MakeFolderChain lists them) from the last to the
// first, each with its contents the way DeleteFolders does: a failed job's clean-up of the
// folders it made. Null is accepted.
void RemoveCreatedFolders(const std::vector<std::u16string>* created);

}  // namespace zk::wipe
