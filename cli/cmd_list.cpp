// zark list CONTAINER: the entries of a container as a tree with sizes and times (or JSON),
// through the listing mode of cfDecrypt_List_File and the host's tree callbacks.
#include <algorithm>
#include <cstdio>
#include <string>

#include "command.h"
#include "container_listing.h"
#include "password.h"
#include "terminal_host.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97). Bytes of 0x80 and up in UTF-8
// names stay as they are, so the order SortedChildren makes does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A JSON string of a name, a path or a plain text.
std::string Json(std::u16string_view s) { return "\"" + Shown(s, true) + "\""; }
std::string Json(const std::string& ascii) { return "\"" + ShownPath(ascii, true) + "\""; }

// A stored name with '/' for the stored folder separator '\'.
std::u16string Slashed(std::u16string name) {
  std::replace(name.begin(), name.end(), u'\\', u'/');
  return name;
}

// Sorts a copy of the child indexes and leaves the tree as it is. The key is the UTF-8 text with
// ASCII letters folded, so 'b.txt' comes between 'A.txt' and 'C.txt'; names that differ only in
// ASCII case come out in no fixed order, since std::sort is not stable.
std::vector<intptr_t> SortedChildren(const std::vector<TreeNode>& tree, intptr_t node) {
  std::vector<intptr_t> c = tree[static_cast<std::size_t>(node)].children;
  std::sort(c.begin(), c.end(), [&](intptr_t a, intptr_t b) {
    return Lower(Utf8(tree[static_cast<std::size_t>(a)].text)) <
           Lower(Utf8(tree[static_cast<std::size_t>(b)].text));
  });
  return c;
}

// Prints the first tree below node: folders with a trailing '/', files with size and time.
void PrintTree(const Listing& l, intptr_t node, const std::string& indent) {
  const auto& tree = l.trees[0];
  for (intptr_t child : SortedChildren(tree, node)) {
    const TreeNode& n = tree[static_cast<std::size_t>(child)];
    // The node's item_data is read as the block handle that keys entry_of_block. A node with no
    // item_data, or with one the map does not hold, is taken as a folder and descended into.
    auto it = l.entry_of_block.find(reinterpret_cast<ZkGlobal>(n.item_data));
    if (n.item_data && it != l.entry_of_block.end()) {
      const ListedEntry& e = l.entries[it->second];
      // The name column gives up the width the indent uses, so sizes line up across levels: an
      // indent of 4 leaves 36 for the name. The lower bound of 1 keeps the width positive at deep
      // nesting.
      std::printf("%s%-*s %12llu  %s\n", indent.c_str(), std::max(1, 40 - static_cast<int>(indent.size())),
                  Shown(n.text).c_str(), static_cast<unsigned long long>(e.size),
                  FileTimeText(e.modified, false).c_str());
    } else {
      std::printf("%s%s/\n", indent.c_str(), Shown(n.text).c_str());
      PrintTree(l, child, indent + "  ");
    }
  }
}

// Appends each folder before the folders below it, so a reader can create them in list order: 'a',
// 'a/b', 'c'. The prefix is empty at the top and ends in '/' below it, as the recursion adds it.
void PrintFolders(const std::vector<TreeNode>& tree, intptr_t node, const std::u16string& prefix,
                  std::vector<std::u16string>& out) {
  for (intptr_t child : SortedChildren(tree, node)) {
    std::u16string path = prefix + tree[static_cast<std::size_t>(child)].text;
    out.push_back(path);
    PrintFolders(tree, child, path + u"/", out);
  }
}

int Run(const Args& args) {
  if (args.positional.size() != 1) {
    Error("list: give one CONTAINER (see zark list --help)");
    return kExitUsage;
  }
  std::string path = FirstOfPlainSet(AbsolutePath(args.positional[0]));
  std::u16string wide;
  if (!ToWide(path, wide)) return Error("list: bad path " + ShownPath(path)), kExitUsage;
  Secret password;
  // The password is read and passed on only when one of these two options is given; otherwise the
  // listing gets a null pointer and GetPassword is not called.
  const bool check = args.Has("password-file") || args.Has("password-fd");
  if (check) {
    if (int rc = GetPassword(args, PasswordUse::kDecrypt, password); rc != kExitOk) return rc;
    password.PushBack(0);
  }
  if (!InstallTerminalHost(args)) return kExitUsage;
  ZkHostCallbacks host = TerminalHostCallbacks();
  Listing l;
  ListContainer(wide, check ? reinterpret_cast<const char*>(password.data()) : nullptr, &host, l);
  // Nothing below needs the password, so it is dropped here, ahead of both the failure return and
  // the printing.
  password.Clear();
  if (l.result != ZK_OK) {
    std::string message;
    int code = ReadFailure(l.result, wide, host, &message);
    Error("list: " + ShownPath(path) + ": " + message);
    return code;
  }
  // An unsafe name is reported but stays in the listing, and the exit code is still kExitOk.
  for (const auto& e : l.entries)
    if (UnsafeEntryName(e.name))
      Error("list: entry " + Shown(e.name) + " has an unsafe name: decrypt and extract refuse it");
  const int32_t counter = l.facts.attempts_left, limit = l.facts.attempt_limit;
  uint64_t total = 0;
  for (const auto& e : l.entries) total += e.size;

  if (args.Has("json")) {
    std::vector<std::u16string> folders;
    // The folder list comes from the second tree, while PrintTree walks the first. Both walks
    // start at node 0, whose own text is not printed.
    PrintFolders(l.trees[1], 0, u"", folders);
    std::printf("{\"container\": %s, \"password_checked\": %s, ", Json(l.first_volume).c_str(),
                check ? "true" : "false");
    // The sentinel for no limit becomes null in JSON, so that a script cannot take it for a count.
    if (counter == ZK_NO_ATTEMPT_LIMIT)
      std::printf("\"attempts_left\": null, \"attempt_limit\": null,\n");
    else
      std::printf("\"attempts_left\": %d, \"attempt_limit\": %d,\n", counter, limit);
    std::printf(" \"folders\": [");
    for (std::size_t i = 0; i < folders.size(); ++i)
      std::printf("%s%s", i ? ", " : "", Json(folders[i]).c_str());
    std::printf("],\n \"entries\": [");
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
      const auto& e = l.entries[i];
      // The comma goes before each entry except the first, which leaves none after the last.
      // Stored names are turned to '/' here, so they match the paths in the folder list.
      std::printf(
          "%s\n  {\"name\": %s, \"size\": %llu, \"attributes\": %u, \"created\": %s, \"accessed\": %s, "
          "\"modified\": %s}",
          i ? "," : "", Json(Slashed(e.name)).c_str(), static_cast<unsigned long long>(e.size), e.attributes,
          Json(FileTimeText(e.created, true)).c_str(), Json(FileTimeText(e.accessed, true)).c_str(),
          Json(FileTimeText(e.modified, true)).c_str());
    }
    std::printf("\n ]}\n");
    return kExitOk;
  }
  std::printf("%s: %zu file%s, %llu bytes", Shown(l.first_volume).c_str(), l.entries.size(),
              l.entries.size() == 1 ? "" : "s", static_cast<unsigned long long>(total));
  if (counter == ZK_NO_ATTEMPT_LIMIT)
    std::printf("; no limit on wrong passwords");
  else
    std::printf("; %d of %d attempts left", counter, limit);
  std::printf(check ? "; password checked\n" : "\n");
  PrintTree(l, 0, "  ");
  return kExitOk;
}

}  // namespace

ZK_CLI_COMMAND(MakeListCommand) {
  Command c;
  c.name = "list";
  c.usage = "list [options] CONTAINER";
  c.summary = "show the files a container holds, with sizes and times";
  c.details =
      "CONTAINER may be a disguised picture, or any picture of a disguised set.\n"
      "Without a password option the names, sizes and times are listed without the password\n"
      "and no attempt is counted. With --password-file or --password-fd the password is also\n"
      "checked (a wrong one counts as an attempt, as in decrypt). Control characters in names\n"
      "are shown escaped (\\x1b; in JSON \\u001b), a backslash as \\\\.\n"
      "Exit codes: 0 listed; 1 the container could not be read; 2 bad command line;\n"
      "3 no password source; 10 wrong password; 11 no attempts left; 12 not a container;\n"
      "13 a volume of the set is missing; 14 a volume belongs to another set; 17 the container\n"
      "is damaged (nothing is listed then: a listing of a damaged container would leave\n"
      "entries out).\n";
  c.options = {
      {"json", 0, "", "print JSON for scripts: folders, and entries with name, size, attributes and times"},
  };
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.run = Run;
  return c;
}

}  // namespace zk::cli
