/*
 * Lists a container by handing the engine a table of callbacks that fill a Listing, and holds the
 * path, stream and time helpers that go with it. ListContainer points the table's user pointer at
 * the Listing, calls cfDecrypt_List_File, reads the facts and registers the caller's table again;
 * during the call the callbacks add entries, tree nodes and messages. ReadFailure turns a result
 * into words and an exit code, and for a wrong password runs a second, quiet listing through
 * AttemptsLeft. g_forward is one per process, so two listings with a base must not run at the same
 * time.
 */
#include "container_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "command.h"
#include "terminal_host.h"

namespace zk::cli {
namespace {

// Tree handles given to the engine in ZkListContext. They come back as the tree argument of OnFind
// and OnInsert, where TreeOf maps 1 to trees[0] and 2 to trees[1].
constexpr intptr_t kTree1 = 1, kTree2 = 2;

// Lowers ASCII letters only: 'A' (65) becomes 'a' (97), while an accented capital stays as it is,
// so names that differ only in the case of such a letter count as different.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Gives null for an unknown handle; both tree callbacks test for that before they touch a node.
std::vector<TreeNode>* TreeOf(Listing* l, intptr_t tree) {
  if (tree == kTree1) return &l->trees[0];
  if (tree == kTree2) return &l->trees[1];
  return nullptr;
}

// Takes ownership of the block. One that cannot be decoded is freed here and leaves no entry; a
// decoded one stays allocated, and ~Listing frees it through entry_of_block.
void OnEntry(void* user, intptr_t, uint32_t, ZkGlobal block) {
  auto* l = static_cast<Listing*>(user);
  ZkListedEntry decoded{};
  if (ZkReadListedEntry(block, &decoded) != 0) {
    ZkGlobalFree(block);
    return;
  }
  ListedEntry e;
  e.size = decoded.size;
  e.attributes = decoded.attributes;
  e.created = decoded.created;
  e.accessed = decoded.accessed;
  e.modified = decoded.modified;
  e.name = decoded.name;
  // The index is taken before the push, so it is the position the new entry is about to get: 0 for
  // the first.
  l->entry_of_block[block] = l->entries.size();
  l->entries.push_back(std::move(e));
}

// Searches the direct children of parent, not deeper levels. 0 can mean "not found" because node 0
// is the root and is never anyone's child.
ZkHostNode OnFind(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name) {
  auto* nodes = TreeOf(static_cast<Listing*>(user), tree);
  if (!nodes || parent < 0 || static_cast<std::size_t>(parent) >= nodes->size() || !name) return 0;
  for (intptr_t child : (*nodes)[static_cast<std::size_t>(parent)].children)
    if (SameText((*nodes)[static_cast<std::size_t>(child)].text, name)) return child;
  return 0;
}

// A node's id is its index in the vector. Nodes are only appended, so ids handed out earlier stay
// valid: the first insert under the root returns 1 and makes the root's children {1}.
ZkHostNode OnInsert(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name, intptr_t item_data,
                    int32_t, int32_t) {
  auto* nodes = TreeOf(static_cast<Listing*>(user), tree);
  if (!nodes || parent < 0 || static_cast<std::size_t>(parent) >= nodes->size() || !name) return 0;
  // This push may move the whole vector, so the parent is looked up again by index afterwards; a
  // reference taken before it would dangle.
  nodes->push_back(TreeNode{name, item_data, {}});
  intptr_t id = static_cast<intptr_t>(nodes->size() - 1);
  (*nodes)[static_cast<std::size_t>(parent)].children.push_back(id);
  return id;
}

// Answers OK without showing anything, so a quiet listing never waits for a user.
int32_t OnQuietMessage(void* user, const char16_t* text, const char16_t*, int32_t, int32_t) {
  static_cast<Listing*>(user)->messages.push_back(text ? text : u"");
  return ZK_ID_OK;
}

// The terminal host's message box, and a record of the texts for the caller.
ZkHostCallbacks g_forward{};
// user is the Listing here, so the base's own user pointer has to come from g_forward. A base
// without a message box gets the answer OK.
int32_t OnForwardMessage(void* user, const char16_t* text, const char16_t* caption, int32_t icon,
                         int32_t buttons) {
  static_cast<Listing*>(user)->messages.push_back(text ? text : u"");
  return g_forward.message_box ? g_forward.message_box(g_forward.user, text, caption, icon, buttons)
                               : ZK_ID_OK;
}
// Registered only when the base has message_box_text, which is why the call below needs no null
// test.
int32_t OnForwardMessageText(void* user, const ZkText* text, const ZkText* caption, int32_t icon,
                             int32_t buttons) {
  static_cast<Listing*>(user)->messages.push_back(text->exact ? text->exact : u"");
  return g_forward.message_box_text(g_forward.user, text, caption, icon, buttons);
}

}  // namespace

// The path conversion reports bytes it cannot convert by throwing. In that case the assignment is
// not reached and out keeps its earlier content.
bool ToWide(const std::string& in, std::u16string& out) {
  try {
    out = std::filesystem::path(in).u16string();
  } catch (...) {
    return false;
  }
  return true;
}

// The cleaning is done on the text alone and resolves no symbolic links: "/a/link/../b/" becomes
// "/a/b" wherever link points. Normalising keeps a trailing slash, so the loop strips it, but
// leaves a lone "/" standing.
std::string AbsolutePath(const std::string& arg) {
  std::string s = std::filesystem::absolute(arg).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The buffer has room for a result as long as the input plus its terminator: for x.zf41 that is 7
// units, and x.zf4 needs 6. A negative result hands back the path as given.
std::string FirstOfPlainSet(const std::string& path) {
  std::u16string wide;
  if (!ToWide(path, wide)) return path;
  std::vector<char16_t> first(wide.size() + 1);
  if (ZkFirstVolume(wide.c_str(), first.data(), static_cast<int32_t>(first.size())) < 0) return path;
  return Utf8(std::u16string(first.data()));
}

std::vector<std::u16string> JobList(int32_t list) {
  std::vector<std::u16string> out;
  const int32_t count = ZkJobListCount(list);
  for (int32_t i = 0; i < count; ++i) {
    // The first call, without a buffer, asks for the length; the second fills length + 1 units,
    // and the resize then drops the terminator. A negative length ends the list with the items
    // read so far.
    const int32_t length = ZkJobListItem(list, i, nullptr, 0);
    if (length < 0) break;
    std::u16string item(static_cast<std::size_t>(length) + 1, u'\0');
    ZkJobListItem(list, i, item.data(), length + 1);
    item.resize(static_cast<std::size_t>(length));
    out.push_back(std::move(item));
  }
  return out;
}

void ForgetStoredLists() {
  static constexpr std::pair<int32_t, const char16_t*> kLists[] = {{ZK_JOB_LIST_DEL, ZK_DELLIST_KEY},
                                                                   {ZK_JOB_LIST_RES, ZK_RESLIST_KEY},
                                                                   {ZK_JOB_LIST_SKIP, ZK_SKIPLIST_KEY},
                                                                   {ZK_JOB_LIST_OUT, ZK_OUTLIST_KEY}};
  // The counts are those of this process's job. Where its list is empty the key is left alone, so
  // a value another process stored there survives.
  for (const auto& [list, key] : kLists)
    if (ZkJobListCount(list) > 0) ZkServiceDeleteValue(ZK_HIVE_LOCAL_MACHINE, key, u"");
}

// The folder is made directly inside the chosen base, so near must name an existing folder. An
// empty ZARK_STDOUT_FOLDER counts as unset.
PrivateFolder::PrivateFolder(const std::string& near) {
  namespace fs = std::filesystem;
  const char* chosen = std::getenv("ZARK_STDOUT_FOLDER");
  const fs::path base = chosen && *chosen ? fs::path(chosen) : fs::path(near);
  std::random_device random;
  // A name already taken costs one attempt. After 16 failures path stays empty, which the caller
  // has to check.
  for (int attempt = 0; attempt < 16 && path.empty(); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".zark-%08x%08x", random(), random());
    std::error_code ec;
    const fs::path candidate = base / name;
    if (!fs::create_directory(candidate, ec)) continue;  // made by us, or not at all
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
    path = candidate.string();
  }
}

// Uses the error_code form because a destructor must not throw.
PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

// why must not be null. The failure returns use the comma operator: the reason is stored first,
// then false is returned.
bool CopyToStdout(const std::string& file, std::string* why) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return *why = "cannot read the restored entry", false;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count. A file of 100000 bytes gives 65536, then 34464, and only then does the loop end.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n && std::fwrite(buf.data(), 1, n, stdout) != n) return *why = "standard output: write failed", false;
  }
  // stdio may still hold the last bytes, so a failed write can first show at this flush.
  if (std::fflush(stdout) != 0) return *why = "standard output: write failed", false;
  return true;
}

bool CopyFromStdin(const std::string& file, std::string* why) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::error_code ec;
  // The mode is narrowed before the first byte is written, not after the copy.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (!out) return *why = "cannot write " + ShownPath(file), false;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), stdin);
    if (n && !out.write(buf.data(), static_cast<std::streamsize>(n)))
      return *why = "cannot write " + ShownPath(file) + " (disk full?)", false;
    // A short read means end of input or an error, and ferror tells them apart after the loop.
    // Input of exactly 65536 bytes takes a second read that returns 0.
    if (n < buf.size()) break;
  }
  if (std::ferror(stdin)) return *why = "standard input: read failed", false;
  // Closing writes out what the stream still buffers, so a full disk may show only now; hence the
  // second test of out.
  out.close();
  if (!out) return *why = "cannot write " + ShownPath(file) + " (disk full?)", false;
  return true;
}

// Checks the name part by part. "a\b" passes, "a\..\b" fails at its second part, and a leading or
// trailing backslash fails because it makes an empty part.
bool UnsafeEntryName(std::u16string_view name) {
  if (name.empty()) return true;
  for (std::size_t pos = 0;;) {
    const std::size_t end = name.find(u'\\', pos);
    const std::u16string_view part = name.substr(pos, end == std::u16string_view::npos ? end : end - pos);
    if (part.empty() || part == u"." || part == u"..") return true;
    for (char16_t c : part)
      if (c == 0 || c == u'/' || c == u':') return true;
    if (end == std::u16string_view::npos) return false;
    pos = end + 1;
  }
}

// Puts the root at index 0 of both trees. The "not found" answer 0 and the tree2_parent of 0 in
// ListContainer rely on it.
Listing::Listing() {
  trees[0].push_back(TreeNode{});
  trees[1].push_back(TreeNode{});
}

// Entry blocks are freed through the map and not through trees[0], whose nodes carry the same
// blocks; freeing them there too would be a double free. In trees[1] the nodes own their records,
// and a node without one is skipped.
Listing::~Listing() {
  for (auto& [block, index] : entry_of_block) ZkGlobalFree(block);
  for (std::size_t i = 1; i < trees[1].size(); ++i)
    if (trees[1][i].item_data) ZkGlobalFree(reinterpret_cast<ZkGlobal>(trees[1][i].item_data));
}

void ListContainer(const std::u16string& path, const char* password, const ZkHostCallbacks* base,
                   Listing& out) {
  ZkHostCallbacks cb = base ? *base : ZkHostCallbacks{};
  cb.size = sizeof cb;
  if (base) {
    // Must be set before the table is registered, since the forwarding callbacks read it.
    g_forward = *base;
    cb.message_box = &OnForwardMessage;
    if (base->message_box_text) cb.message_box_text = &OnForwardMessageText;
  } else {
    cb.message_box = &OnQuietMessage;
    cb.message_box_text = nullptr;
  }
  cb.user = &out;
  // The other callbacks of base expect base's own user pointer; the terminal host ignores it.
  cb.list_entry = &OnEntry;
  cb.tree_find = &OnFind;
  cb.tree_insert = &OnInsert;
  ZkSetHostCallbacks(&cb);

  // From here on, each way out must register base again, because the table in use points at the
  // local Listing.
  ZkGlobal block = ZkGlobalAlloc(sizeof(ZkListContext));
  if (!block) {
    out.result = -1;
    ZkSetHostCallbacks(base);
    return;
  }
  auto* lc = static_cast<ZkListContext*>(ZkGlobalLock(block));
  lc->password = password;
  lc->tree1 = kTree1;
  lc->tree2 = kTree2;
  lc->tree2_parent = 0;
  lc->image = lc->selected_image = -1;
  lc->mode = 0;
  ZkGlobalUnlock(block);
  // The export writes the first volume's path back into a buffer of 260 characters.
  std::vector<char16_t> buffer(path.begin(), path.end());
  // At least 261 units, room for 260 characters and a terminator; a path of 300 units gets 301.
  // The padding is zeros, so the text is terminated.
  buffer.resize(std::max<std::size_t>(path.size() + 1, 261), 0);
  out.result = cfDecrypt_List_File(buffer.data(), nullptr, block);
  out.first_volume = buffer.data();
  // The facts are read from the context the call has worked on, so this must come before the block
  // is freed.
  lc = static_cast<ZkListContext*>(ZkGlobalLock(block));
  ZkReadContainerFacts(lc, &out.facts);
  ZkGlobalUnlock(block);
  ZkGlobalFree(block);
  ZkSetHostCallbacks(base);
}

int32_t AttemptsLeft(const std::u16string& path, const ZkHostCallbacks& restore) {
  Listing l;
  ListContainer(path, nullptr, nullptr, l);
  // The quiet listing has just registered a null table, so the caller's callbacks must be put back
  // before any return.
  ZkSetHostCallbacks(&restore);
  if (l.result == ZK_E_NO_ATTEMPTS) return 0;
  if (l.result != ZK_OK) return -1;
  int32_t counter = l.facts.attempts_left;
  // "No limit" is passed on before the clamp, because std::max would turn this negative value into
  // 0, which means no attempts left.
  return counter == ZK_NO_ATTEMPT_LIMIT ? ZK_NO_ATTEMPT_LIMIT : std::max(counter, 0);
}

// The recorded kind of failure outranks rc: a read that returned -1 on damaged data gives
// kExitDamaged, not the general failure. The result code decides only when the kind is none of the
// three.
int ReadFailure(int32_t rc, const std::u16string& container, const ZkHostCallbacks& host,
                std::string* message) {
  // The engine's details first: a later listing (for the attempts left) replaces them.
  ZkFailureInfo why{};
  const int32_t kind = ZkLastFailure(&why);
  const std::string where = why.path[0] ? Shown(std::u16string(why.path)) : std::string();
  std::string entry;
  if (why.entry[0]) {
    std::u16string name(why.entry);
    // Done before Shown, which would double each backslash: photos\a.jpg is printed as
    // photos/a.jpg.
    std::replace(name.begin(), name.end(), u'\\', u'/');
    entry = Shown(name);
  }
  switch (kind) {
    case ZK_FAILURE_DAMAGED:
      *message = "damaged: " + std::string(why.detail);
      if (!entry.empty()) *message += " (entry " + entry + ")";
      if (!where.empty()) *message += " in " + where;
      return kExitDamaged;
    case ZK_FAILURE_MISSING_VOLUME:
      *message = "volume missing: " + where;
      return kExitMissingVolume;
    case ZK_FAILURE_FOREIGN_VOLUME:
      *message = "volume does not belong to this set: " + where + " (" + why.detail + ")";
      return kExitForeignVolume;
    default:
      break;
  }
  switch (rc) {
    case ZK_E_NOT_CONTAINER:
      *message = "not a container (or its header is damaged)";
      return kExitNotContainer;
    case ZK_E_CANCELLED:
      *message = "cancelled; what was restored stays";
      return kExitCancelled;
    case ZK_E_WRONG_PASSWORD: {
      int32_t left = AttemptsLeft(container, host);
      *message = "wrong password";
      // Both negative answers, unreadable and no limit, leave the count out of the message.
      if (left >= 0)
        *message += " (" + std::to_string(left) + (left == 1 ? " attempt left)" : " attempts left)");
      return kExitWrongPassword;
    }
    case ZK_E_NO_ATTEMPTS:
      *message = "no attempts left: too many wrong passwords, the container stays locked";
      return kExitNoAttempts;
    default:
      *message = "the container could not be read, or a file could not be written";
      return kExitFailure;
  }
}

std::string FileTimeText(uint64_t file_time, bool iso) {
  if (file_time == 0) return "-";
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME units
  // Both branches subtract the smaller value from the larger, since unsigned values would wrap.
  // Times before 1970 round down to the earlier second: one unit before the epoch gives (1 +
  // 9999999) / 10000000 = 1, so -1 second, shown as 23:59:59.
  int64_t seconds = file_time >= kUnixEpoch
                        ? static_cast<int64_t>((file_time - kUnixEpoch) / 10000000)
                        : -static_cast<int64_t>((kUnixEpoch - file_time + 9999999) / 10000000);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "-";
  char buf[32];
  std::strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace zk::cli
