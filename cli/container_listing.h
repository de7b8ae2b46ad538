// Helpers shared by zark decrypt, list and extract: paths in the engine's UTF-16 form, the
// lists a job leaves in the value store, and a listing of a container through
// cfDecrypt_List_File with the host's tree callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zark/zark.h"

namespace zk::cli {

// UTF-8 path text to UTF-16; false when it is not valid UTF-8.
bool ToWide(const std::string& in, std::u16string& out);

// An absolute path without "." and ".." parts and without a trailing separator.
std::string AbsolutePath(const std::string& arg);

// A continuation volume of a plain set (x.zf41, x.zf42, ...) names no first volume the reader
// can trace, so the commands hand in the set's first volume x.zf4 for it when that exists.
// Any other path comes back unchanged.
std::string FirstOfPlainSet(const std::string& path);

// The lists of this process's last job (ZK_JOB_LIST_DEL, ...). The commands never read the
// stored lists back: another process's job may have replaced them in the meantime.
std::vector<std::u16string> JobList(int32_t list);

// Removes from the value store the lists the last job wrote there, once the command has
// taken them from JobList, so that the store keeps no record of the user's paths. The store is
// shared: a list another process stored since is removed too, which harms nobody who reads
// its own job's lists as this command does.
void ForgetStoredLists();

// A new folder only this user can enter, removed with what it holds when the object goes: the
// place where an entry is restored before it is copied to standard output. It lies in the
// folder named by ZARK_STDOUT_FOLDER, else next to `near` (the engine treats every path in
// the temporary-files folder as missing, so that folder cannot serve).
struct PrivateFolder {
  explicit PrivateFolder(const std::string& near);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  std::string path;  // empty when no folder could be made
};

// Copies a file to standard output, or standard input to a new file (only this user may read
// it); false with the reason.
bool CopyToStdout(const std::string& file, std::string* why);
bool CopyFromStdin(const std::string& file, std::string* why);

// Whether a stored entry name would land outside the destination folder, which the reader
// refuses: an empty, "." or ".." part between backslashes, or a NUL, '/' or ':' in a part.
bool UnsafeEntryName(std::u16string_view name);

// One entry as the listing reports it (the entry block's record and name).
struct ListedEntry {
  std::u16string name;  // as stored, folders separated by backslashes
  uint64_t size = 0;
  uint32_t attributes = 0;
  uint64_t created = 0, accessed = 0, modified = 0;  // FILETIME
};

// A node of one of the two trees the listing fills.
struct TreeNode {
  std::u16string text;
  intptr_t item_data = 0;
  std::vector<intptr_t> children;  // node ids
};

// What a listing call produced. The entry blocks and folder records it received are freed by
// the destructor.
struct Listing {
  Listing();
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  int32_t result = -1;
  std::u16string first_volume;       // the path the export left in its buffer
  ZkContainerFacts facts{};          // attempt counter and limit, continuation volumes
  std::vector<ListedEntry> entries;  // in container order
  std::map<ZkGlobal, std::size_t> entry_of_block;
  std::vector<std::u16string> messages;  // message box texts shown during the call
  // trees[0] holds folders and files (files carry their entry block), trees[1] folders only
  // (with the 32-byte folder record); node 0 of each is the root.
  std::vector<TreeNode> trees[2];
};

// Lists the container at path (mode 0 of cfDecrypt_List_File). password null lists without
// checking it (no attempt is counted). base supplies the callbacks other than the listing's
// (the terminal host's, or null for a quiet run whose messages are only recorded); it is
// registered again afterwards.
void ListContainer(const std::u16string& path, const char* password, const ZkHostCallbacks* base,
                   Listing& out);

// How many wrong passwords the container still admits, read by a quiet listing: a count, -2
// when there is no limit, or -1 when it cannot be read.
int32_t AttemptsLeft(const std::u16string& path, const ZkHostCallbacks& restore);

// The exit code and words for a failed read of a container (-1, -2, -3, -4, -7; any other
// result counts as -1), from the result and what the engine's failure details say (damage,
// a missing or foreign volume, with the volume and entry named). A wrong password also
// tells the attempts left; host is registered again after the quiet listing that reads them.
int ReadFailure(int32_t rc, const std::u16string& container, const ZkHostCallbacks& host,
                std::string* message);

// A FILETIME as "YYYY-MM-DD HH:MM:SS" (UTC, with 'T' and 'Z' when iso is set); "-" for 0.
std::string FileTimeText(uint64_t file_time, bool iso);

}  // namespace zk::cli
