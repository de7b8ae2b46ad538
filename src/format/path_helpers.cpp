#include "format/path_helpers.h"

#include <array>
#include <cstring>

#include "format/container_format.h"
#include "platform/file.h"
#include "platform/strings.h"
#include "wipe/delete_folders.h"

namespace zk::format {
namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// The first three characters of the extension, upper-cased; empty without a full stop.
std::u16string ExtensionHead(std::u16string_view path) {
  std::size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string_view::npos) return {};
  std::u16string head(path.substr(dot + 1, 3));
  for (auto& c : head) c = Upper(c);
  return head;
}

// The last 12 bytes of a file, or false when it cannot be read or is shorter.
bool ReadLast12(std::u16string_view path, uint8_t out[kTrailerSize]) {
  auto file = platform::File::Open(path, platform::OpenMode::kRead);
  if (!file) return false;
  auto size = file->Size();
  if (!size || *size < kTrailerSize) return false;
  if (!file->Seek(static_cast<int64_t>(*size - kTrailerSize))) return false;
  return file->ReadExact(out, kTrailerSize).ok();
}

}  // namespace

bool IsContainerPath(std::u16string_view path) {
  static constexpr std::array<std::u16string_view, 5> kKinds = {u"ZFA", u"ZF3", u"ZF4", u"QVR", u"LMX"};
  std::u16string head = ExtensionHead(path);
  if (path.find(u'.') == std::u16string_view::npos) return false;
  for (auto k : kKinds)
    if (head == k) return true;
  return IsDisguisedContainer(path);
}

bool IsDisguisedContainer(std::u16string_view path) {
  if (ExtensionHead(path) != u"JPG") return false;
  uint8_t last[kTrailerSize];
  return ReadLast12(path, last) && DecodeTrailer(last).has_value();
}

uint32_t ReadDisguiseOffset(std::u16string_view path) {
  uint8_t last[kTrailerSize];
  if (!ReadLast12(path, last)) return 0;
  return DecodeTrailer(last).value_or(0);
}

bool MakeFolderChain(std::u16string_view path, std::vector<std::u16string>* created) {
  if (created) created->clear();
  constexpr char16_t sep = platform::kPathSeparator;
  std::size_t last = path.find_last_of(sep);
  if (last == std::u16string_view::npos) return false;
  std::u16string_view folder = path.substr(0, last + 1);
  if (folder.size() == 2 && sep == u'\\') return true;  // a drive ("C:") on Win32
  if (folder.size() > 1) folder.remove_suffix(1);         // drop one trailing separator
  // The root: up to and including the first separator; \\server\ on Win32.
  std::size_t root_end;
  if (sep == u'\\' && folder.size() > 2 && folder[0] == sep && folder[1] == sep) {
    root_end = folder.find(sep, 2);
    if (root_end == std::u16string_view::npos) return true;
  } else {
    root_end = folder.find(sep);
    if (root_end == std::u16string_view::npos) root_end = folder.size();
  }
  std::size_t pos = root_end + 1;
  while (pos <= folder.size()) {
    std::size_t next = folder.find(sep, pos);
    if (next == std::u16string_view::npos) next = folder.size();
    if (next > pos) {
      std::u16string prefix(folder.substr(0, next));
      bool exists = ExistFile(prefix) != 0;
      if (exists && !platform::IsDirectory(prefix)) return false;
      if (platform::GetFileAttributes(prefix) == platform::kInvalidFileAttributes) {
        if (!platform::CreateDirectory(prefix)) return true;
        if (created) created->push_back(prefix);
      }
    }
    pos = next + 1;
  }
  return true;
}

void RemoveCreatedFolders(const std::vector<std::u16string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it)
    if (platform::IsDirectory(*it)) (void)wipe::DeleteFolders(*it);
}

int32_t ExistFile(std::u16string_view path) {
  std::u16string temp = platform::TempFolder();
  if (!temp.empty() && path.find(temp) != std::u16string_view::npos) return 0;
  return platform::Exists(path) ? 1 : 0;
}

}  // namespace zk::format
