// zark extract CONTAINER NAME... [--out DIR|FILE]: restores the named entries (or every entry
// under a named folder) through the extraction mode of cfDecrypt_List_File.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "command.h"
#include "container_listing.h"
#include "password.h"
#include "report.h"
#include "terminal_host.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Destination paths for which overwriting was refused. The callback fills it while the engine
// runs, and Run reads it afterwards to choose what is printed and which exit code is returned.
std::vector<std::u16string> g_declined;
// The terminal's own callbacks, kept apart from the changed copy given to the engine. Run must
// fill this before RecordOverwrite can be called, because that forwards to it.
ZkHostCallbacks g_terminal{};

// Passes the question on to the terminal and hands its answer back unchanged, noting the path on
// the way. Only a plain "no" with a path is noted; other answers leave no trace here.
int32_t RecordOverwrite(void* user, const char16_t* caption, const char16_t* line, const char16_t* message,
                        const char16_t* path) {
  int32_t r = g_terminal.overwrite(user, caption, line, message, path);
  if (r == ZK_OVERWRITE_NO && path) g_declined.push_back(path);
  return r;
}

// Folds only the letters A to Z, so 'A' (65) becomes 'a' (97) while accented and non-Latin letters
// must match exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
std::u16string Folded(std::u16string s) {
  for (auto& c : s) c = Fold(c);
  return s;
}

// The entry names a NAME argument selects: the entry itself, or every entry under a folder
// of that name (compared without regard to case, '/' standing for the stored '\').
std::vector<std::u16string> Resolve(const Listing& l, std::u16string name) {
  // Brings the argument into the stored form: "docs/" becomes "docs\" and then, without its
  // trailing separators, "docs".
  std::replace(name.begin(), name.end(), u'/', u'\\');
  while (!name.empty() && name.back() == u'\\') name.pop_back();
  // The separator at the end keeps neighbours apart: "docs" selects "Docs\a.txt" through the
  // folder form, but not "docs2\a.txt".
  std::u16string want = Folded(name), folder = want + u'\\';
  std::vector<std::u16string> out;
  for (const auto& e : l.entries) {
    std::u16string n = Folded(e.name);
    // The entry is returned in its stored spelling, not the folded one, because Run later compares
    // it exactly with the listing and hands it to the engine.
    if (n == want || n.compare(0, folder.size(), folder) == 0) out.push_back(e.name);
  }
  return out;
}

// Lists the container, picks and checks the names and settles the destination before it asks for
// the password, so a mistyped name costs neither a prompt nor an attempt. After the extraction it
// works out from facts noted beforehand what was written and why a failure came about.
int Run(const Args& args) {
  if (args.positional.size() < 2) {
    Error("extract: give a CONTAINER and at least one NAME (see zark extract --help)");
    return kExitUsage;
  }
  std::string path = FirstOfPlainSet(AbsolutePath(args.positional[0]));
  std::u16string wide;
  if (!ToWide(path, wide)) return Error("extract: bad path " + ShownPath(path)), kExitUsage;
  if (!InstallTerminalHost(args)) return kExitUsage;
  g_terminal = TerminalHostCallbacks();

  // The names come from a listing without the password (no attempt is counted).
  Listing names;
  ListContainer(wide, nullptr, &g_terminal, names);
  if (names.result != 0) {
    std::string message;
    int code = ReadFailure(names.result, wide, g_terminal, &message);
    Error("extract: " + ShownPath(path) + ": " + message);
    return code;
  }
  std::vector<std::u16string> selected;
  // Holds folded names, so "docs docs/a.txt" selects that file once. The selected list keeps the
  // order in which entries were first named.
  std::set<std::u16string> seen;
  for (std::size_t i = 1; i < args.positional.size(); ++i) {
    std::u16string name;
    if (!ToWide(args.positional[i], name))
      return Error("extract: bad name " + ShownPath(args.positional[i])), kExitUsage;
    auto found = Resolve(names, name);
    // One name without a match ends the run before anything is written, even if the others were
    // found.
    if (found.empty()) {
      Error("extract: " + ShownPath(args.positional[i]) + ": not in the container (see zark list)");
      return kExitNotFound;
    }
    for (auto& f : found)
      if (seen.insert(Folded(f)).second) selected.push_back(f);
  }

  for (const auto& e : selected)
    if (UnsafeEntryName(e)) {
      Error("extract: " + ShownPath(path) + ": entry " + Shown(e) +
            " has an unsafe name (it would land outside the destination); refused, nothing extracted");
      return kExitUnsafe;
    }

  // Destination: a folder (the entries keep their paths below it), one file, or standard
  // output ("-"), which gets the one entry restored in a private folder first.
  std::string out = args.Has("out") ? args.Get("out") : std::string(".");
  const bool to_stdout = out == "-";
  if (to_stdout && JsonReport()) {
    Error("extract: --json and writing the data to standard output do not go together");
    return kExitUsage;
  }
  // For a folder that does not exist yet the slash decides: --out new/ is a folder, --out new is a
  // file and allows one entry only.
  const bool to_folder =
      !to_stdout && (!args.Has("out") || out.back() == '/' || std::filesystem::is_directory(out));
  if (!to_folder && selected.size() != 1) {
    Error("extract: --out names " + std::string(to_stdout ? "standard output" : "a file") + ", but " +
          std::to_string(selected.size()) + " entries are selected");
    return kExitUsage;
  }
  std::unique_ptr<PrivateFolder> scratch;
  if (to_stdout) {
    // The object is held until Run returns, since the restored entry is copied to standard output
    // from this folder at the very end.
    scratch = std::make_unique<PrivateFolder>(std::filesystem::path(path).parent_path().string());
    if (scratch->path.empty())
      return Error(
                 "extract: no private folder for the entry could be made beside the container "
                 "(set ZARK_STDOUT_FOLDER)"),
             kExitFailure;
    out = scratch->path + "/entry";
  }
  std::string target = AbsolutePath(out);
  std::u16string out_wide;
  // The trailing slash is needed twice: it goes to the engine with the folder, and the destination
  // paths below are made by appending the entry name straight to it.
  if (!ToWide(to_folder ? target + "/" : target, out_wide)) return Error("extract: bad --out"), kExitUsage;

  Secret password;
  if (int rc = GetPassword(args, PasswordUse::kDecrypt, password); rc != kExitOk) return rc;
  password.PushBack(0);

  // The first element is the prefix cut from each name below a folder: none.
  std::vector<const char16_t*> items = {u""};
  // Only pointers are stored, so selected must stay unchanged until the extraction has returned.
  for (const auto& s : selected) items.push_back(s.c_str());
  ZkStringList selection{static_cast<int32_t>(items.size()), items.data()};
  // Only the copy gets the recording callback. Changing g_terminal itself would make
  // RecordOverwrite call itself without end.
  ZkHostCallbacks host = g_terminal;
  host.overwrite = &RecordOverwrite;
  ZkSetHostCallbacks(&host);
  ZkGlobal block = ZkGlobalAlloc(sizeof(ZkListContext));
  if (!block) return Error("extract: out of memory"), kExitFailure;
  // The block is filled through the locked pointer and unlocked before its handle is passed on. It
  // holds just the addresses of the password and the selection, so both have to outlive the call.
  auto* lc = static_cast<ZkListContext*>(ZkGlobalLock(block));
  lc->password = reinterpret_cast<const char*>(password.data());
  lc->selection = &selection;
  lc->mode = 1;
  lc->image = lc->selected_image = -1;
  ZkGlobalUnlock(block);
  std::vector<char16_t> buffer(wide.begin(), wide.end());
  // The engine is given a writable, zero-filled buffer of at least 261 units: a path of 20 units
  // gets 261, one of 300 gets 301 with its final zero.
  buffer.resize(std::max<std::size_t>(wide.size() + 1, 261), 0);
  // The engine reports a full disk as a plain failure; the space beforehand tells them apart.
  uint64_t needed = 0;
  for (const auto& e : names.entries)
    if (std::find(selected.begin(), selected.end(), e.name) != selected.end()) needed += e.size;
  std::string too_small;
  {
    std::error_code ec;
    const std::string where = to_folder ? target : std::filesystem::path(target).parent_path().string();
    const auto space = std::filesystem::space(where, ec);
    // Only a suspicion at this point; it is used when the extraction really fails with
    // ZK_E_FAILED. If the space cannot be read, nothing is noted.
    if (!ec && space.available < needed) too_small = where;
  }
  // Where each selected entry lands, and which of those files are there already.
  std::vector<std::u16string> dests;
  // dests, existed and sizes share one index per selected entry. They are filled before the
  // extraction, because afterwards a new file could not be told from one that was there already.
  std::vector<bool> existed;
  std::vector<uint64_t> sizes;
  for (const auto& e : selected) {
    uint64_t size = 0;
    for (const auto& listed : names.entries)
      if (listed.name == e) size = listed.size;
    sizes.push_back(size);
    std::u16string dest = out_wide;
    if (to_folder) {
      std::u16string rel = e;
      // The stored "docs\a.txt" below /tmp/out/ gives /tmp/out/docs/a.txt.
      std::replace(rel.begin(), rel.end(), u'\\', u'/');
      dest += rel;
    }
    std::error_code ec;
    // The link itself is asked about, so even a link that points nowhere counts as existing and is
    // spared by the clean-up below.
    existed.push_back(
        std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(dest), ec)));
    dests.push_back(std::move(dest));
  }
  int32_t rc = cfDecrypt_List_File(buffer.data(), out_wide.c_str(), block);
  ZkGlobalFree(block);
  password.Clear();
  // Puts the plain terminal callbacks back, so nothing that happens after the extraction is
  // recorded as declined.
  ZkSetHostCallbacks(&g_terminal);
  if (rc != ZK_OK) {
    std::string message;
    int code = ReadFailure(rc, wide, g_terminal, &message);
    if (rc == ZK_E_FAILED && !too_small.empty()) {
      message = "no space left in " + ShownPath(too_small) + " (the disk is full)";
      code = kExitDiskFull;
      // Nothing half-written stays: a file this run made that is short is removed again.
      for (std::size_t i = 0; i < dests.size(); ++i) {
        std::error_code ec;
        const std::filesystem::path p(dests[i]);
        // Spares what was there before, what is missing or no regular file, and what has its full
        // size. Of an entry of 5000 bytes, a new file of 1200 is removed and one of 5000 stays.
        if (existed[i] || !std::filesystem::is_regular_file(p, ec) ||
            std::filesystem::file_size(p, ec) == sizes[i])
          continue;
        if (std::filesystem::remove(p, ec))
          std::fprintf(stderr, "zark: removed %s (not restored completely)\n", Shown(dests[i]).c_str());
      }
    }
    Error("extract: " + ShownPath(path) + ": " + message);
    return code;
  }
  // Nothing is sent out until the entry has been restored successfully, so a failed extraction
  // puts no partial data into a pipe.
  if (to_stdout) {
    std::string why;
    if (!CopyToStdout(target, &why)) return Error("extract: " + why), kExitFailure;
    return kExitOk;
  }
  for (const auto& dest : dests)
    if (std::find(g_declined.begin(), g_declined.end(), dest) == g_declined.end() && !args.Has("quiet"))
      ReportItem("restored", Utf8(dest), "", Shown(dest));
  std::fflush(stdout);
  // A single declined file is enough for kExitNotOverwritten, even if the others were restored.
  return g_declined.empty() ? kExitOk : kExitNotOverwritten;
}

}  // namespace

// Ties the help text and options to Run, which looks up "out" and "quiet" by these same strings.
ZK_CLI_COMMAND(MakeExtractCommand) {
  Command c;
  c.name = "extract";
  c.usage = "extract [options] CONTAINER NAME...";
  c.summary = "restore chosen files (or folders) of a container";
  c.details =
      "CONTAINER may be a disguised picture, or any picture of a disguised set.\n"
      "Each NAME is an entry as zark list shows it (folders separated by '/'), or a folder,\n"
      "which selects everything under it; case does not matter. The entries keep their paths\n"
      "below --out DIR (default: the current folder); --out FILE writes the one selected\n"
      "entry under exactly that name, --out - writes it to standard output. The files written\n"
      "are printed (not with --out -).\n"
      "Each file is written beside its target and renamed over it when complete; links, FIFOs\n"
      "and devices in the destination are refused; restored files are private (0600/0700).\n"
      "Exit codes (the table in zark --help): 0 done; 1 failed; 4 cancelled; 10 wrong password;\n"
      "11 no attempts left; 12 not a container; 13 a volume of the set is missing; 14 a volume\n"
      "belongs to another set; 15 disk full; 16 some existing files were not overwritten;\n"
      "17 the container is damaged; 18 a selected entry has an unsafe name; 19 a NAME is not in\n"
      "the container.\n";
  c.options = {
      {"out", 0, "DIR|FILE|-",
       "where to write: a folder (existing, or ending in '/'), one file, or - for stdout"},
      {"quiet", 'q', "", "do not print the files written"},
  };
  // The password and terminal rows come from shared lists, as their values are read by GetPassword
  // and InstallTerminalHost and not by Run itself.
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.options.push_back(ReportOption());
  c.json_report = true;
  c.run = Run;
  return c;
}

}  // namespace zk::cli
