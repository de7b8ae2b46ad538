#include "decrypt/restored_file.h"

#include "decrypt/container_reader.h"
#include "format/path_helpers.h"
#include "format/restored_files.h"
#include "platform/file.h"
#include "platform/strings.h"

namespace zk::decrypt {
namespace {

int32_t Failure(std::u16string_view path, const platform::OsError& error) {
  if (error.IsDiskFull()) return kDiskFull;
  format::ShowCannotWrite(path, error);
  return kFailed;
}

}  // namespace

bool NoLinksTowards(std::u16string_view base, std::u16string_view relative, std::u16string_view dest) {
  if (NoLinksOnTheWay(base, relative)) return true;
  format::ShowCannotWrite(dest, platform::OsError{ELOOP, "open"});
  return false;
}

int32_t StartRestoredFile(std::u16string_view dest, std::u16string_view base, platform::OutputFile* out) {
  auto made = platform::OutputFile::Create(dest, base);
  if (!made) return Failure(dest, made.error());
  *out = std::move(*made);
  return kOk;
}

int32_t FinishRestoredFile(platform::OutputFile& out, const format::EntryRecord& record) {
  const std::u16string dest = out.target();
  platform::FileTimes t{record.creation_time, record.access_time, record.write_time};
  if (auto c = out.Commit(t, record.attributes); !c) return Failure(dest, c.error());
  return kOk;
}

int32_t RestoreEmptyFile(std::u16string_view dest, std::u16string_view base,
                         const format::EntryRecord& record) {
  platform::OutputFile out;
  if (int32_t rc = StartRestoredFile(dest, base, &out)) return rc;
  return FinishRestoredFile(out, record);
}

bool DestinationFolders::Prepare(std::u16string_view relative, std::u16string_view dest,
                                 std::vector<std::u16string>* created) {
  created->clear();
  const std::size_t last = platform::LastSeparator(dest);
  const std::u16string folder(dest.substr(0, last == std::u16string_view::npos ? 0 : last));
  if (ready_.count(folder)) return true;
  if (!NoLinksTowards(base_, relative, dest) || !format::MakeFolderChain(dest, created)) return false;
  (void)platform::MakeFoldersPrivate(*created);
  ready_.insert(folder);
  fresh_names_.clear();
  fresh_folder_.clear();
  if (!created->empty() && created->back() == folder) fresh_folder_ = folder;
  return true;
}

int32_t DestinationFolders::Start(std::u16string_view dest, platform::OutputFile* out) {
  auto made = platform::OutputFile::Create(folders_, dest);
  if (!made) return Failure(dest, made.error());
  *out = std::move(*made);
  return kOk;
}

int32_t DestinationFolders::RestoreEmpty(std::u16string_view dest, const format::EntryRecord& record) {
  platform::OutputFile out;
  if (int32_t rc = Start(dest, &out)) return rc;
  return FinishRestoredFile(out, record);
}

bool DestinationFolders::Exists(std::u16string_view dest) {
  if (!temp_) temp_ = platform::TempFolder();
  if (!temp_->empty() && platform::SamePathText(dest.substr(0, temp_->size()), *temp_)) return false;
  const std::size_t last = platform::LastSeparator(dest);
  if (fresh_folder_.empty() || last == std::u16string_view::npos || dest.substr(0, last) != fresh_folder_) {
    fresh_folder_.clear();  // left for another folder: names met there are looked up from now on
    fresh_names_.clear();
    return platform::Exists(dest);
  }
  // Names are told apart as the strictest file system would: ASCII letters folded, trailing
  // dots and spaces dropped (Windows opens "a." and "a " as "a"), and any name beyond ASCII or
  // with a '~' (a short 8.3 alias may name another file) always looked up. A name wrongly taken
  // for a repeat only costs a lookup.
  std::u16string key(dest.substr(last + 1));
  for (char16_t& c : key) {
    if (c >= 0x80 || c == u'~') return platform::Exists(dest);
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  while (!key.empty() && (key.back() == u'.' || key.back() == u' ')) key.pop_back();
  if (!fresh_names_.insert(std::move(key)).second) return platform::Exists(dest);
  return false;
}

}  // namespace zk::decrypt
