#include "format/path_helpers.h"

#include <array>
#include <optional>

#include "format/container_format.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/strings.h"

namespace zk::format {
namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// The first three characters of the extension in upper case (fewer when it is shorter), or
// nothing when the file name has no full stop.
bool ExtensionPrefix(std::u16string_view path, std::u16string& out) {
  std::size_t dot = platform::LastFullStop(path);
  if (dot == std::u16string_view::npos) return false;
  out.clear();
  for (std::size_t i = dot + 1; i < path.size() && out.size() < 3; ++i) out += Upper(path[i]);
  return true;
}

// A folder, or a link that ends in a folder (so that a chain may pass through linked
// folders the user set up).
bool IsFolderOrLinkToFolder(std::u16string_view path) {
  if (platform::IsDirectory(path)) return true;
  if (!platform::IsSymlink(path)) return false;
  return platform::DirListing::Open(path, platform::DirListing::Links::kFollow).ok();
}

// The offset in the file's disguise trailer, or nothing when it cannot be read or has none.
std::optional<uint32_t> ReadTrailer(std::u16string_view path) {
  auto file = platform::File::Open(path, platform::OpenMode::kRead);
  if (!file) return std::nullopt;
  auto size = file->Size();
  if (!size || *size < kTrailerSize) return std::nullopt;
  uint8_t last[kTrailerSize];
  if (!file->Seek(static_cast<int64_t>(*size - kTrailerSize)) || !file->ReadExact(last, sizeof last))
    return std::nullopt;
  return DecodeTrailer(last);
}

}  // namespace

bool IsContainerPath(std::u16string_view path) {
  std::u16string ext;
  if (!ExtensionPrefix(path, ext)) return false;
  static constexpr std::array<std::u16string_view, 5> kKnown = {u"ZFA", u"ZF3", u"ZF4", u"QVR", u"LMX"};
  for (auto k : kKnown)
    if (ext == k) return true;
  return IsDisguisedContainer(path);
}

bool IsDisguisedContainer(std::u16string_view path) {
  std::u16string ext;
  if (!ExtensionPrefix(path, ext) || ext != u"JPG") return false;
  return ReadTrailer(path).has_value();
}

uint32_t ReadDisguiseOffset(std::u16string_view path) { return ReadTrailer(path).value_or(0); }

bool ExistFile(std::u16string_view path) {
  const std::u16string temp = platform::TempFolder();
  // Only what lies inside the folder is hidden: a copy of it elsewhere whose path merely
  // contains the folder's path is a user's.
  if (!temp.empty() && platform::SamePathText(path.substr(0, temp.size()), temp)) return false;
  return platform::Exists(path);
}

bool MakeFolderChain(std::u16string_view path, std::vector<std::u16string>* created) {
  if (created) created->clear();
  std::size_t last = platform::LastSeparator(path);
  if (last == std::u16string_view::npos) return false;
  std::u16string_view folder = path.substr(0, last);
  if (folder.empty()) return true;  // a file in the root folder
  // The root ends at the first separator ("/" on POSIX, "C:\" or "\\server\" on Win32).
  std::size_t pos = 0;
  if (folder.size() >= 2 && platform::IsPathSeparator(folder[0]) && platform::IsPathSeparator(folder[1])) {
    std::size_t server_end = platform::NextSeparator(folder, 2);
    if (server_end == std::u16string_view::npos) return true;
    pos = server_end + 1;
  } else {
    // A root is "/" or a drive ("C:\"); anything else is a relative folder part.
    std::size_t first = platform::NextSeparator(folder);
    if (first == std::u16string_view::npos) return false;
    if (first != 0 && !(first == 2 && folder[1] == u':')) return false;
    pos = first + 1;
  }
  while (pos <= folder.size()) {
    std::size_t next = platform::NextSeparator(folder, pos);
    if (next == std::u16string_view::npos) next = folder.size();
    if (next > pos) {
      std::u16string prefix(folder.substr(0, next));
      if (!ExistFile(prefix) || IsFolderOrLinkToFolder(prefix)) {
        if (platform::GetFileAttributes(prefix) == platform::kInvalidFileAttributes) {
          if (!platform::CreateDirectory(prefix)) return true;
          if (created) created->push_back(prefix);
        }
      } else {
        return false;
      }
    }
    pos = next + 1;
  }
  return true;
}

}  // namespace zk::format
