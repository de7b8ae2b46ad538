// Path helpers shared by the writers and the readers: telling containers by name, finding
// the container inside a disguise picture, making and undoing the folders on the way to a
// file, and the engine's notion of "this path exists".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zk::format {

// True when the text after the last full stop, cut to three characters and compared without
// regard to case, is ZFA, ZF3, ZF4, QVR or LMX, or when IsDisguisedContainer holds.
bool IsContainerPath(std::u16string_view path);

// True when the extension starts with "jpg" (any case) and the file's last 12 bytes begin
// with the disguise trailer's seven letters.
bool IsDisguisedContainer(std::u16string_view path);

// The container's offset stored in a disguised file's trailer; 0 when the file cannot be
// opened or has no trailer.
uint32_t ReadDisguiseOffset(std::u16string_view path);

// Creates every missing folder on the way to the file named by path. `created` (may be
// null) is emptied first and receives each folder made, outermost first. False when a
// folder part is missing or something on the way exists and is not a folder. A folder that
// cannot be made stops the walk with true: creating the file then fails and says why.
bool MakeFolderChain(std::u16string_view path, std::vector<std::u16string>* created);

// Removes the folders of `created`, last first (each with everything left inside it).
void RemoveCreatedFolders(const std::vector<std::u16string>& created);

// 1 when something exists at path, 0 when nothing does or when the path lies inside the
// temporary-files folder (the engine treats those as never existing).
int32_t ExistFile(std::u16string_view path);

}  // namespace zk::format
