// The folder walk that feeds every file below a folder to the entry writer, the measuring of
// items for the progress range and the split prediction, and the test for folders whose
// subtree holds an empty folder (which a container cannot store). Symbolic links are never
// followed: the walk, the measuring and the counting pass over them.
#pragma once

#include <cstdint>
#include <string>

#include "encrypt/volume_writer.h"
#include "progress/progress.h"

namespace zk::encrypt {

// Writes every file below folder (depth first, listing order) into the context's set. 0, or
// the first non-zero result of EncryptFileEntry. A path that is not a folder, or cannot be
// listed, writes nothing and returns 0. Links, names that IsStorableName refuses and the
// set's own volumes are passed over.
int32_t EncryptFolderTree(const std::u16string& folder, EncryptContext& context);

// Whether a file or folder name can be stored as one component of an entry name: not empty,
// no backslash (the entries' separator, which would restore as a folder) and no control
// character.
bool IsStorableName(std::u16string_view name);

// Adds the size of the file, or of every file below the folder, to total. 0, or -1 when the
// item or a file in it cannot be found, listed or opened.
int32_t MeasureItem(const std::u16string& path, uint64_t& total);

// As MeasureItem, polling the progress window (may be null) after every folder entry: 0; -2
// the item does not exist; -3 a file cannot be opened or a folder listed; -12 cancelled.
int32_t MeasureItemPolled(const std::u16string& path, uint64_t& total, progress::ProgressDialog* progress);

// True when some folder below folder (at any depth) has no file anywhere in its subtree.
// False for a path that is not a folder.
bool HasEmptySubfolder(const std::u16string& folder);

// Adds to counter the number of files in the item (1 for a file, 0 for a missing path).
void CountFiles(const std::u16string& path, uint64_t& counter);

// True when the tree below folder holds something a container cannot keep: a symbolic link,
// a name that could not be read or one that IsStorableName refuses. Deleting such a folder
// would lose it.
bool HasUnstorableEntry(const std::u16string& folder);

}  // namespace zk::encrypt
