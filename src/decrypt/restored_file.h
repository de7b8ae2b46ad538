// Restored files of the container reader, the stream reader and the extraction: each is
// written to a private temporary beside its destination and moved over it when complete, so
// a failed, cancelled or killed restore never leaves a partial file under the entry's name,
// and nothing in the destination is opened in a way that can block or follow a link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "format/container_format.h"
#include "platform/output_file.h"

namespace zk::decrypt {

// NoLinksOnTheWay for an entry's destination: false after the message that names dest.
bool NoLinksTowards(std::u16string_view base, std::u16string_view relative, std::u16string_view dest);

// Starts the file for dest. base is the destination folder the entry's folders lie below (a
// prefix of dest, with its separator), or empty when dest was named by the caller itself.
// Returns kOk, kDiskFull, or kFailed after the message that names dest and says why.
int32_t StartRestoredFile(std::u16string_view dest, std::u16string_view base, platform::OutputFile* out);
// Gives the file the record's times and attributes and moves it over its destination.
// kOk, kDiskFull, or kFailed after the message.
int32_t FinishRestoredFile(platform::OutputFile& out, const format::EntryRecord& record);
// An entry of size 0: the empty file with the record's times and attributes, in one go.
int32_t RestoreEmptyFile(std::u16string_view dest, std::u16string_view base,
                         const format::EntryRecord& record);

// The destination folders of one restore below its base, made and checked once each: the
// first entry of a folder makes what is missing towards it (refusing links below the base),
// and every file is then created relative to the folder descriptors held for the restore.
class DestinationFolders {
 public:
  explicit DestinationFolders(std::u16string_view base) : base_(base), folders_(base) {}

  // Makes the folders towards dest (base + relative), private, unless its folder was made
  // before. *created lists the folders just made (for their removal when the restore fails).
  // False after the message that names dest.
  bool Prepare(std::u16string_view relative, std::u16string_view dest, std::vector<std::u16string>* created);
  // StartRestoredFile and RestoreEmptyFile in the held folders.
  int32_t Start(std::u16string_view dest, platform::OutputFile* out);
  int32_t RestoreEmpty(std::u16string_view dest, const format::EntryRecord& record);
  // format::ExistFile, with the program's own temporary folder looked up once per restore.
  // In the folder Prepare made last, only a name asked about before is looked up: nothing else
  // can lie there but what this restore wrote.
  bool Exists(std::u16string_view dest);

 private:
  std::u16string base_;
  std::optional<std::u16string> temp_;
  platform::OutputFolders folders_;
  std::unordered_set<std::u16string> ready_;        // folders made and checked
  std::u16string fresh_folder_;                     // the folder Prepare made last, while it is current
  std::unordered_set<std::u16string> fresh_names_;  // names asked about in it, ASCII letters folded
};

}  // namespace zk::decrypt
