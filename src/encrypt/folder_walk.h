// The folder walk that feeds every file below a folder to the entry writer, the measuring of
// items for the progress range and the split prediction, and the test for folders whose
// subtree holds an empty folder (which a container cannot store). Symbolic links are never
// followed: the walk, the measuring and the counting pass over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// One examination of an item that the steps of a job share: the empty-folder test, the
// measuring, the writing walk and the check before the source is handed over for deletion
// all read it, so every entry below a folder is listed and examined once. It keeps the names
// and facts of the files that the walk writes (not their bytes): a file that changes after
// the snapshot is written as it is then, and one that is gone fails its entry.
class ItemSnapshot {
 public:
  // Examines the item at path. A folder is listed with everything below it; anything else (a
  // file, a link, a root, a missing path) is measured as MeasureItem measures it. With
  // `polled`, measuring follows MeasureItemPolled: progress (may be null) is polled after
  // every folder entry and the walk stops at the first failure or cancel.
  static ItemSnapshot Take(const std::u16string& path, bool polled = false,
                           progress::ProgressDialog* progress = nullptr);

  const std::u16string& path() const { return path_; }
  // A real folder whose tree was listed.
  bool is_folder() const { return folder_; }
  // The result MeasureItem (or MeasureItemPolled, for a polled snapshot) gives; adds the
  // same size to total.
  int32_t Measure(uint64_t& total) const;
  // HasEmptySubfolder and HasUnstorableEntry of the item as it was examined.
  bool HasEmptySubfolder() const;
  bool HasUnstorableEntry() const;
  // Writes the item into the context's set: the listed files in walk order (as
  // EncryptFolderTree), or the file itself.
  int32_t Write(EncryptContext& context) const;
  // Whether both list the same files under the same names in the same order, each file with
  // the same size and last write time.
  bool SameFilesAs(const ItemSnapshot& other) const;

 private:
  struct Scan;
  struct ParallelScan;
  enum class Kind : uint8_t { kFile, kEnter, kLeave };
  struct Entry {
    Kind kind;
    bool examined;  // the listing could examine the file: facts are valid
    std::u16string name;
    SourceFacts facts;
  };

  // Ends a listed subfolder, whose kEnter was recorded when `recorded`: a folder with no
  // file below it (any_file false) is dropped from the walk and counts as empty.
  void EndFolder(bool recorded, bool any_file);

  std::u16string path_;
  bool folder_ = false;
  bool polled_ = false;
  int32_t measured_ = 0;  // the measuring result
  uint64_t size_ = 0;
  bool empty_subfolder_ = false;
  bool unstorable_ = false;
  std::vector<Entry> entries_;  // files and folder boundaries of the writing walk
};

}  // namespace zk::encrypt
