// The engine's private temporary-files folder on POSIX (declared in platform/file.h).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/strings.h"

namespace zk::platform {
namespace {

// A real folder (not a link) owned by this user with mode 0700. A folder of ours with a
// looser mode is tightened first.
bool IsOwnPrivateFolder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 07777) == 0700) return true;
  return ::chmod(folder.c_str(), 0700) == 0 && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_mode & 07777) == 0700;
}

// Fresh folders made because the usual name was taken: one per base folder for the life of
// the process, removed at exit when nothing was left in them.
struct FreshFolders {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> made;  // base, folder
};
FreshFolders& Fresh() {
  static FreshFolders* fresh = [] {
    auto* f = new FreshFolders;
    std::atexit([] {
      for (const auto& m : Fresh().made) ::rmdir(m.second.c_str());
    });
    return f;
  }();
  return *fresh;
}

// The private folder inside base: "zark-<uid>", or a fresh "zark-<uid>-XXXXXX" when that name
// is taken by something that is not our own private folder. Empty when neither can be had.
std::string PrivateFolderIn(std::string base) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string name = (base == "/" ? "" : base) + "/zark-" + std::to_string(::geteuid());
  // The usual case costs one lstat: the folder is there and ours. Another process of ours may
  // make it between the two checks.
  if (IsOwnPrivateFolder(name) ||
      ((::mkdir(name.c_str(), 0700) == 0 || errno == EEXIST) && IsOwnPrivateFolder(name)))
    return name;
  FreshFolders& fresh = Fresh();
  std::lock_guard<std::mutex> hold(fresh.lock);
  for (const auto& m : fresh.made)
    if (m.first == base && IsOwnPrivateFolder(m.second)) return m.second;
  std::string templ = name + "-XXXXXX";
  if (!::mkdtemp(templ.data()) || !IsOwnPrivateFolder(templ)) return {};
  fresh.made.emplace_back(base, templ);
  return templ;
}

}  // namespace

std::u16string TempFolder() {
  std::string folder;
  if (const char* env = std::getenv("TMPDIR"); env && *env == '/') folder = PrivateFolderIn(env);
  if (folder.empty()) folder = PrivateFolderIn("/tmp");
  if (folder.empty()) return {};
  auto wide = Utf8ToUtf16(folder);
  if (!wide) return {};
  *wide += kPathSeparator;
  return std::move(*wide);
}

}  // namespace zk::platform
