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

// A link at `at` to the file target (which need not exist); false when this platform cannot
// make one that its file calls see as a link (Wine follows host links to files).
bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& at);

}  // namespace zk::test
