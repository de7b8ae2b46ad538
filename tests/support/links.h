// Links for the tests of link refusal, on either platform: symbolic links on POSIX; on
// Windows symbolic links where the OS makes them, and under Wine (whose link calls report
// success and make nothing) a link of the host's file system, which Wine shows as a
// reparse point when it leads to a folder.
#pragma once

#include <filesystem>

namespace zk::test {

// A link at `at` to the folder target while the object lives. It is removed when the
// object goes (before the scratch folder around it, which would otherwise be walked through
// it); made() is false when no link can be made here.
class FolderLink {
 public:
  FolderLink(const std::filesystem::path& target, const std::filesystem::path& at);
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  bool made() const { return made_; }

 private:
  std::filesystem::path at_;
  bool made_ = false;
};

// True under Wine, where some Windows behaviour cannot be seen (the host file system keeps
// no creation times, no DACLs and no sharing of folders).
bool RunningUnderWine();

// A link at `at` to the folder target, or to the file target (which need not exist); false
// when this platform cannot make one that its file calls see as a link. The link stays until
// RemoveLink (or the scratch folder around it goes).
bool MakeFolderLink(const std::filesystem::path& target, const std::filesystem::path& at);
bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& at);

// True when `at` is a link itself (the run-time library on Windows tells no link apart).
bool IsLink(const std::filesystem::path& at);

// Removes the link at `at` itself, never what it leads to (which Wine's own calls would).
void RemoveLink(const std::filesystem::path& at);

// Under Wine, removes the folder tree at `at` with the host's rm, which removes links without
// following them, those Wine does not list (leading nowhere) included; false elsewhere or
// when the tree is still there.
bool RemoveHostTree(const std::filesystem::path& at);

}  // namespace zk::test
