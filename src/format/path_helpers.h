// Path helpers shared by the writer and the reader: recognising containers by name and by
// their disguise trailer, making the folders on the way to an output file (and removing
// them again after a failure), and the engine's existence test, which treats everything in
// the temporary-files folder as missing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zk::format {

// True when the text after the last full stop of the file name, cut to three characters
// and compared without regard to case, is ZFA, ZF3, ZF4, QVR or LMX, or when the path is a
// disguised container. False for a name without a full stop.
bool IsContainerPath(std::u16string_view path);

// True when the extension starts with "jpg" (any case) and the file's last 12 bytes start
// with the trailer's seven letters.
bool IsDisguisedContainer(std::u16string_view path);

// The header offset stored in the file's disguise trailer; 0 when the file cannot be read or
// has no trailer.
uint32_t ReadDisguiseOffset(std::u16string_view path);

// Whether the path exists as the engine decides it: false for every path inside the
// engine's private temporary-files folder (its scratch files), otherwise true when anything
// (even a dangling link) is there.
bool ExistFile(std::u16string_view path);

// Creates every missing folder on the way to the file `path` names. `created` (may be null)
// is emptied first and receives each folder made, outermost first. False when the path has
// no folder part or something on the way exists and is not a folder. A folder that cannot
// be created stops the walk with true: creating the file then fails and says why.
bool MakeFolderChain(std::u16string_view path, std::vector<std::u16string>* created);

}  // namespace zk::format
