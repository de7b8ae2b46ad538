// zark encrypt [options] PATH...: one container per file or folder, through the list
// encryption exports; the volumes made are taken from the job's reslist and printed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "container_listing.h"
#include "left_out.h"
#include "password.h"
#include "report.h"
#include "service_launcher.h"
#include "terminal_host.h"
#include "text.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// A failed conversion empties out, so a caller that gets false never works on text from an earlier
// call. Moving the string out of wide leaves the optional engaged, which is why has_value can
// still be asked afterwards.
bool ToUtf16(const std::string& in, std::u16string& out) {
  auto wide = Utf16FromUtf8(in);
  out = wide ? std::move(*wide) : std::u16string();
  return wide.has_value();
}

// Bytes of a file, or of every file below a folder (links not followed).
uint64_t ItemBytes(const std::filesystem::path& item) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status looks at the item itself, so a link to a folder does not count as a folder and
  // adds 0, while a link to a regular file adds the size of its target.
  if (!fs::is_directory(fs::symlink_status(item, ec)))
    return fs::is_regular_file(item, ec) ? fs::file_size(item, ec) : 0;
  uint64_t total = 0;
  // Folders that may not be read are skipped and an error while stepping ends the loop, so the sum
  // can be lower than what the folder really holds.
  for (auto it = fs::recursive_directory_iterator(item, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  return total;
}

// The folders the containers go to whose free space is less than their items hold, asked after
// a job failed with -1: it ran out of room there. The writer removed what it wrote, so the free
// space is again what the failing item found.
std::vector<std::string> FoldersTooSmall(const std::vector<std::u16string>& sources,
                                         const std::vector<std::u16string>& destinations) {
  namespace fs = std::filesystem;
  // Keyed by folder, so items bound for the same place are added up: with 4 GB free, items of 3 GB
  // and 2 GB each fit alone but not together.
  std::map<std::string, uint64_t> need;
  // The two lists are read by the same index and must be equally long; Run fills destinations up
  // to the number of sources before the job starts.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const fs::path item(sources[i]);
    // The marker is what Run enters when no --out was given. It means "beside the item", so the
    // space that counts is that of the item's parent folder.
    const fs::path folder = destinations[i] == u"*---*" ? item.parent_path() : fs::path(destinations[i]);
    // The allowance is added once per item: a file of 1,000,000 bytes asks for 1,065,536, and even
    // an empty one for 65,536.
    need[folder.string()] += ItemBytes(item) + 65536;  // the header and records
  }
  std::vector<std::string> out;
  for (const auto& [folder, bytes] : need) {
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    // A folder whose space cannot be read is not named as full. The figure compared is available,
    // the room an ordinary user may fill, which can be less than what is free on the disk.
    if (!ec && space.available < bytes) out.push_back(folder);
  }
  return out;
}

// Turns a result of the engine into the exit code of the command. Results without a case,
// ZK_E_FAILED among them, end as kExitFailure, so Run has to change rc to ZK_E_DISK_FULL before
// calling this when it finds a full disk.
int ExitFor(int32_t rc) {
  switch (rc) {
    case ZK_OK:
      return kExitOk;
    case ZK_E_DISGUISE_IMAGE:
      return kExitNotFound;
    case ZK_E_CANCELLED:
      return kExitCancelled;
    case ZK_E_NOTHING:
      return kExitNothingToDo;
    case ZK_E_DISK_FULL:
      return kExitDiskFull;
    default:
      return kExitFailure;
  }
}

// Gives the codes that need it a wording fit for encryption and leaves the rest to the library's
// own text. Run replaces this text when it finds a folder too small.
const char* Meaning(int32_t rc) {
  switch (rc) {
    case ZK_E_FAILED:
      return "encryption failed (an item could not be read or written, or a bad option)";
    case ZK_E_DISGUISE_IMAGE:
      return "the disguise image is missing or unreadable";
    case ZK_E_CANCELLED:
      return "cancelled, or nothing was left to encrypt";
    case ZK_E_NOTHING:
      return "the items hold no data";
    default:
      return ZkResultText(rc);
  }
}

// Checks the option values before it asks for the password, then takes one of two ways:
// personalised programs are made by one Encode call per item, everything else by a single
// cfEncryptProcessA job over the whole list. Only the second way has result lists to report from;
// the first judges each item by its return code.
int Run(const Args& args) {
  if (args.positional.empty()) {
    Error("encrypt: no PATH given (see zark encrypt --help)");
    return kExitUsage;
  }
  int32_t layout = 0;
  std::string layout_name = args.Get("layout", "chunked");
  if (layout_name == "stream") {
    layout = 1;
  } else if (layout_name != "chunked") {
    Error("encrypt: --layout takes chunked or stream");
    return kExitUsage;
  }
  int32_t attempts = 0, split = 0;
  // std::stoi throws both for text that does not start with a number and for a value too large for
  // an int, and both end in the same message.
  try {
    attempts = std::stoi(args.Get("attempts", "0"));
    split = std::stoi(args.Get("split", "0"));
  } catch (...) {
    Error("encrypt: --attempts and --split take a number");
    return kExitUsage;
  }
  // A split of 0 passes, since it is the value of an absent option; it leaves the info block
  // untouched below.
  if (attempts < 0 || split < 0 || split > 65535) {
    Error("encrypt: --attempts must be 0 or more, --split between 1 and 65535 MiB");
    return kExitUsage;
  }
  if (args.Has("threads")) {
    // The engine reads its thread count from the setting "threads"; this sets it for the job.
    const std::string t = args.Get("threads");
    // The order of the tests matters: length and digits are checked first, so std::stoi can
    // neither throw nor overflow. "007" passes as 7, while "0", "257" and "1000" are refused.
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(t) < 1 || std::stoi(t) > 256) {
      Error("encrypt: --threads takes a number from 1 to 256");
      return kExitUsage;
    }
    // The last argument makes the option win over a ZARK_THREADS already in the environment. It
    // has to be set before the job is started.
    setenv("ZARK_THREADS", t.c_str(), 1);
  }
  ZkRestoreInfo info{};
  // The block starts zeroed and is written only for a real value. Copying the four bytes avoids an
  // unaligned store into the byte array.
  if (split > 0) std::memcpy(&info.bytes[ZK_RESTORE_SPLIT_MIB], &split, 4);
  if (args.Has("disguise")) {
    std::string image = args.Get("disguise");
    std::u16string wide;
    // The word "default" is taken before any path is looked at, so a picture file of that name has
    // to be given as ./default.
    if (image == "default")
      wide = ZK_DISGUISE_DEFAULT;
    else if (!ToUtf16(AbsolutePath(image), wide))
      return Error("encrypt: bad disguise path"), kExitUsage;
    // The limit counts UTF-16 units, not characters. A path of exactly that length is refused too,
    // which leaves room for the zero that ends it.
    if (wide.size() >= ZK_RESTORE_IMAGE_PATH_CHARS)
      return Error("encrypt: the disguise path is too long"), kExitUsage;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      // Stored low byte first whatever the machine's byte order: the unit 0x20AC becomes AC, 20.
      // No terminator is written, because the rest of the block is zero already.
      info.bytes[ZK_RESTORE_IMAGE_PATH + 2 * i] = static_cast<uint8_t>(wide[i]);
      info.bytes[ZK_RESTORE_IMAGE_PATH + 2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
    }
  }
  std::vector<std::u16string> sources, destinations;
  // "-": standard input becomes a file of --name in a private folder, encrypted from there
  // into --out (default: the current folder).
  const bool from_stdin = args.positional.size() == 1 && args.positional[0] == "-";
  // Declared out here so the folder object lives until Run returns; the job reads the copied input
  // from it long after the block below has ended.
  std::unique_ptr<PrivateFolder> scratch;
  if (from_stdin) {
    const std::string name = args.Get("name");
    // The name becomes the last part of a path in the private folder. A slash or ".." would lead
    // out of that folder, and "." would name the folder itself.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return Error("encrypt: - (standard input) needs --name NAME, a file name without '/'"), kExitUsage;
    if (args.Has("delete") || args.Has("sfx") || args.Has("skip-containers"))
      return Error("encrypt: - (standard input) takes no --delete, --sfx or --skip-containers"), kExitUsage;
    const std::string out = AbsolutePath(args.Get("out", "."));
    scratch = std::make_unique<PrivateFolder>(out);
    if (scratch->path.empty())
      return Error("encrypt: no private folder could be made in " + ShownPath(out) +
                   " (set ZARK_STDOUT_FOLDER)"),
             kExitFailure;
    const std::string file = scratch->path + "/" + name;
    if (std::string why; !CopyFromStdin(file, &why)) return Error("encrypt: " + why), kExitFailure;
    std::u16string wide, folder;
    if (!ToUtf16(file, wide) || !ToUtf16(out + "/", folder))
      return Error("encrypt: bad --name or --out"), kExitUsage;
    // The destination is set here even without --out, because otherwise the container would be
    // made beside its source, inside the private folder.
    sources.push_back(wide);
    destinations.push_back(folder);
  } else if (args.Has("name")) {
    return Error("encrypt: --name goes with - (standard input)"), kExitUsage;
  }
  for (const auto& p : args.positional) {
    // The source was already added above. With two or more arguments from_stdin is false, and a
    // "-" among them is treated as a path like the others.
    if (from_stdin) break;
    std::u16string wide;
    if (!ToUtf16(AbsolutePath(p), wide)) return Error("encrypt: bad path " + ShownPath(p)), kExitUsage;
    sources.push_back(wide);
  }
  if (args.Has("out") && !from_stdin) {
    std::u16string out;
    if (!ToUtf16(AbsolutePath(args.Get("out")) + "/", out))
      return Error("encrypt: bad --out folder"), kExitUsage;
    // Every item gets the same folder. Without --out the list stays empty here, and the two ways
    // below each fill in their own meaning of "beside the item".
    destinations.assign(sources.size(), out);
  }

  const bool personalised = args.Has("icon") || args.Has("text1") || args.Has("text2");
  if (personalised && !args.Has("sfx"))
    return Error("encrypt: --icon, --text1 and --text2 go with --sfx"), kExitUsage;
  // The Encode call below is not given the info block, which is what carries the split size and
  // the picture path, so these options would be lost without a word.
  if (personalised && (args.Has("disguise") || args.Has("split")))
    return Error("encrypt: personalised programs take no --disguise or --split"), kExitUsage;
  std::u16string icon, text1, text2;
  if (args.Has("icon") && !ToUtf16(AbsolutePath(args.Get("icon")), icon))
    return Error("encrypt: bad --icon path"), kExitUsage;
  if (!ToUtf16(args.Get("text1"), text1) || !ToUtf16(args.Get("text2"), text2))
    return Error("encrypt: --text1 and --text2 must be UTF-8 text"), kExitUsage;

  Secret password;
  if (int rc = GetPassword(args, PasswordUse::kEncrypt, password); rc != kExitOk) return rc;
  // The engine gets the password as a C string through data(), so the terminating zero has to be
  // part of the buffer.
  password.PushBack(0);
  // What the engine will pass over in the items, found now to be listed after the job.
  std::vector<std::string> items;
  for (const auto& s : sources) items.push_back(Utf8(s));
  // This has to run before the job: with --delete the items may be gone afterwards, and their
  // links and names with them.
  const std::vector<LeftOut> left_out = LeftOutOf(items);
  if (personalised) {
    // Programs with texts or an icon come from the single-item export, one per item.
    if (!InstallTerminalHost(args)) return kExitUsage;
    const char* pw = reinterpret_cast<const char*>(password.data());
    // In this branch the destinations are either none or all the same --out folder, as standard
    // input is refused together with --sfx, so the first one stands for all.
    const std::u16string out = destinations.empty() ? std::u16string() : destinations.front();
    int failed = 0, kept = 0;
    // A failed item does not stop the loop; the counters decide the exit code once the rest have
    // been tried.
    for (const auto& item : sources) {
      int32_t rc = Encode(item.c_str(), pw, text2.c_str(), 1, args.Has("delete") ? 1 : 0, 2, layout, attempts,
                          out.c_str(), u"", text1.c_str(), args.Has("no-progress") ? 0 : 1, icon.c_str());
      // The range test relies on the icon codes following one another without a gap. Such an item
      // is reported as made, with the trouble as its note, and counts neither as failed nor as
      // kept.
      if (rc >= ZK_SFX_ICON_UNREADABLE && rc <= ZK_SFX_ICON_NOT_WRITTEN) {
        std::fprintf(stderr, "zark: %s: %s\n", Shown(item).c_str(), ZkResultText(rc));
        ReportItem("made", Utf8(item), ZkResultText(rc));
      } else if (rc == ZK_ENCODE_DECLINED || rc == ZK_E_OUTPUT_EXISTS || rc == ZK_E_PROGRAM_DECLINED) {
        std::fprintf(stderr, "zark: %s: not encrypted: %s\n", Shown(item).c_str(), ZkResultText(rc));
        ReportItem("kept", Utf8(item), ZkResultText(rc));
        ++kept;
      } else if (rc != ZK_OK) {
        std::fprintf(stderr, "zark: %s: not encrypted: %s\n", Shown(item).c_str(), ZkResultText(rc));
        ReportItem("failed", Utf8(item), ZkResultText(rc));
        ++failed;
      } else {
        ReportItem("made", Utf8(item), "a self-decrypting program of it");
      }
    }
    ReportLeftOut(left_out);
    // With three items, one declined and none failed gives kExitNotOverwritten, one failed gives
    // kExitPartial, and three failed gives kExitFailure. A kept item outranks links or names that
    // were left out.
    if (failed == 0) return kept != 0 ? kExitNotOverwritten : left_out.empty() ? kExitOk : kExitPartial;
    return failed == static_cast<int>(sources.size()) ? kExitFailure : kExitPartial;
  }
  std::string why;
  // The personalised way has returned by now, so the service is started only for the list job.
  if (!EnsureServiceRunning(&why)) {
    Error("encrypt: the value service is not available: " + why);
    return kExitFailure;
  }
  if (!InstallTerminalHost(args)) return kExitUsage;

  // Always the variant with destinations: its skiplist tells the items left out, among them
  // the containers that were not overwritten.
  if (destinations.empty()) destinations.assign(sources.size(), u"*---*");
  // These vectors hold pointers into the strings of sources and destinations, so neither list may
  // be changed until the job has returned.
  std::vector<const char16_t*> sp, dp;
  for (const auto& s : sources) sp.push_back(s.c_str());
  for (const auto& d : destinations) dp.push_back(d.c_str());
  ZkStringList src{static_cast<int32_t>(sp.size()), sp.data()};
  ZkStringList dst{static_cast<int32_t>(dp.size()), dp.data()};
  // --sfx: the list job turns each first volume into a program from the installed stub.
  const int32_t options = (21 << 24) | (args.Has("sfx") ? 1 : 0);
  const int32_t skip = args.Has("skip-containers") ? 1 : 0;
  const int32_t delete_mode = args.Has("delete") ? 1 : 0;
  const char* pw = reinterpret_cast<const char*>(password.data());
  int32_t rc = cfEncryptProcessA(&src, pw, layout, delete_mode, attempts, options, skip, &dst, &info);
  // Wiped as soon as the job returns, whatever its result. From here on pw must not be used.
  password.Clear();
  // This job's own lists, kept in this process: the stored ones are shared with every other
  // job on the machine.
  const auto reslist = JobList(ZK_JOB_LIST_RES), skiplist = JobList(ZK_JOB_LIST_SKIP);
  const auto dellist = JobList(ZK_JOB_LIST_DEL);
  // Comes after the three lists were fetched, as the report below works from those copies, and
  // before rc is looked at, so the lists of a failed job are forgotten as well.
  ForgetStoredLists();
  if (rc != ZK_OK) {
    std::string message = Meaning(rc);
    // Only a failed job walks its items to tell a full disk from other failures.
    const auto too_small =
        rc == ZK_E_FAILED ? FoldersTooSmall(sources, destinations) : std::vector<std::string>{};
    // Changing rc along with the message is what makes ExitFor return the disk full code. Only the
    // first folder is named, even if several are short of room.
    if (!too_small.empty()) {
      message = "no space left in " + ShownPath(too_small.front()) +
                " (the disk is full; the container being written was removed)";
      rc = ZK_E_DISK_FULL;
    }
    // A failed program build tells its cause (a missing stub file, a full disk).
    const std::string cause = args.Has("sfx") ? Utf8(ZkSelfDecryptingBuildError()) : "";
    if (!cause.empty()) message += ": " + cause;
    Error("encrypt: " + message);
    // The name is empty because the failure belongs to the job as a whole and not to one item.
    ReportItem("failed", "", message);
    // rfind with position 0 tests whether the text starts that way. It catches a disk that filled
    // up during the program build, where rc itself may be no more than a general failure.
    return cause.rfind("the disk is full", 0) == 0 ? kExitDiskFull : ExitFor(rc);
  }
  const bool quiet = args.Has("quiet");
  // With --quiet only the text to print is emptied; the entry for the report is still handed over.
  for (const auto& v : reslist) ReportItem("made", Utf8(v), "", quiet ? "" : Shown(v));
  int code = kExitOk;
  for (const auto& v : skiplist) {
    // A container path the overwrite rule kept, or an item the job left out.
    std::error_code ec;
    // The list mixes two kinds. For the source /a/x.doc an entry /a/x.doc is an item left out,
    // while an existing /a/x_doc.zf4, which is no source, is a container that was kept. An entry
    // that is neither a source nor on disk counts as left out.
    const bool kept = std::find(sources.begin(), sources.end(), v) == sources.end() &&
                      std::filesystem::exists(std::filesystem::path(v), ec);
    std::fprintf(stderr, kept ? "zark: %s exists; not overwritten\n" : "zark: left out: %s\n",
                 Shown(v).c_str());
    ReportItem(kept ? "kept" : "left-out", Utf8(v));
    // The first entry settles the code, and later ones of the other kind do not change it.
    if (code == kExitOk) code = kept ? kExitNotOverwritten : kExitPartial;
  }
  // Links and names the walk passed over, except in items that were left out whole.
  std::vector<LeftOut> passed_over;
  for (const auto& l : left_out) {
    const bool in_skipped = std::any_of(skiplist.begin(), skiplist.end(), [&](const std::u16string& v) {
      const std::string item = Utf8(v);
      // A path counts as inside an item only if a slash follows the shared part: /a/bc/x starts
      // with /a/b, but the next character is c, so it does not belong to /a/b.
      return l.path == item || (l.path.size() > item.size() && l.path.compare(0, item.size(), item) == 0 &&
                                l.path[item.size()] == '/');
    });
    if (!in_skipped) passed_over.push_back(l);
  }
  ReportLeftOut(passed_over);
  // Raises only a clean result, so kExitNotOverwritten from the loop above stays.
  if (!passed_over.empty() && code == kExitOk) code = kExitPartial;
  if (delete_mode) {
    for (const auto& v : dellist) {
      std::error_code ec;
      std::filesystem::path p(v);
      // The status is that of the entry itself, so a link to a folder is removed as a link and the
      // folder behind it is not touched. DeleteFolders fills no error code, and remove gives false
      // without one when the path is already gone; both are then printed without a reason.
      bool ok = std::filesystem::is_directory(std::filesystem::symlink_status(p))
                    ? DeleteFolders(v.c_str()) == ZK_DELETE_REMOVED
                    : std::filesystem::remove(p, ec);
      ReportItem(ok ? "deleted" : "not-deleted", Utf8(v));
      if (ok)
        std::fprintf(stderr, "zark: deleted %s\n", Shown(v).c_str());
      else
        std::fprintf(stderr, "zark: could not delete %s%s\n", Shown(v).c_str(),
                     ec ? (": " + ec.message()).c_str() : "");
      // Set without asking for kExitOk first, so a failed deletion replaces even
      // kExitNotOverwritten.
      if (!ok) code = kExitPartial;
    }
    // A source the job kept out of the dellist (not encrypted, or holding empty folders that no
    // container keeps) stays as well.
    if (!args.Has("skip-containers")) {
      // Compares the exact path text. With --skip-containers the whole check is left out, since
      // items passed over as containers would turn up here as not deleted.
      for (const auto& s : sources)
        if (std::find(dellist.begin(), dellist.end(), s) == dellist.end()) {
          std::fprintf(stderr, "zark: not deleted: %s\n", Shown(s).c_str());
          if (code == kExitOk) code = kExitPartial;
        }
    }
  }
  std::fflush(stdout);
  return code;
}

}  // namespace

// Describes the command and attaches Run to it. The option names below are plain strings that Run
// repeats in Has and Get, so a name changed in one place only still compiles but is no longer
// found.
ZK_CLI_COMMAND(MakeEncryptCommand) {
  Command c;
  c.name = "encrypt";
  c.usage = "encrypt [options] PATH...";
  c.summary = "encrypt files and folders into containers, one per PATH";
  c.details =
      "Each file becomes NAME_EXT.zf4 beside it (report.doc -> report_doc.zf4), each folder\n"
      "FOLDER.zf4 (.jpg when disguised); large items are split into volumes of --split MiB.\n"
      "The volumes made are printed, one per line. The password is asked twice unless\n"
      "--password-file or --password-fd gives it. With --sfx each first volume becomes a\n"
      "self-decrypting program NAME.exe built from the installed stub (in the folder of the\n"
      "stored value Path, else the one that came with the library);\n"
      "with --icon, --text1 or --text2 as well, each item becomes a personalised program.\n"
      "PATH - with --name NAME encrypts standard input as the file NAME (NAME_EXT.zf4 in --out\n"
      "or the current folder); the password then comes from --password-file or --password-fd.\n"
      "A container is written under a hidden temporary name (.zark-*.tmp) in its folder and\n"
      "gets its real name only when it is complete, so a failed, cancelled or killed run never\n"
      "leaves a partial container under a container's name; an existing container that is\n"
      "replaced stays until the new one takes its name.\n"
      "Symbolic links inside folders, and names no container can hold (not UTF-8, or with a\n"
      "backslash or a control character), are left out and listed on stderr.\n"
      "Exit codes (the table in zark --help): 0 done; 1 failed (nothing half-written is kept);\n"
      "4 cancelled or nothing left to encrypt; 5 an item, link or name was left out or a source\n"
      "not deleted (--delete); 15 disk full; 16 a container exists and was not overwritten; 19 disguise\n"
      "image missing or unreadable; 21 the items hold no data.\n";
  // Each row gives the long name, the short letter (0 for none), the placeholder of the value
  // (empty for a plain switch) and the help text.
  c.options = {
      {"layout", 0, "chunked|stream", "entry layout: chunked (default, fastest) or stream (compressed)"},
      {"attempts", 0, "N", "wrong passwords allowed before the container locks (0: no limit)"},
      {"threads", 0, "N",
       "work on N threads: the stream layout compresses on them, the chunked layout reads and encrypts "
       "files ahead on them (default: the setting threads, ZARK_THREADS, else the cores this process may "
       "use; 1: everything on one thread)"},
      {"split", 0, "MiB", "split threshold in MiB (default: the engine's current one, 2000)"},
      {"disguise", 0, "JPEG|default",
       "put every volume behind this JPEG picture (default: the built-in one)"},
      {"out", 0, "DIR", "make the containers in DIR instead of beside each item"},
      {"name", 0, "NAME", "with PATH -: the name standard input is stored under (NAME.zf4 in --out or .)"},
      {"skip-containers", 0, "", "leave out items that are containers already"},
      {"delete", 0, "", "delete the sources after success (folders holding what no container keeps stay)"},
      {"quiet", 'q', "", "do not print the volumes made"},
      {"sfx", 0, "", "make self-decrypting programs (NAME.exe) instead of containers"},
      {"icon", 0, "FILE", "with --sfx: the programs' icon (.ico with a 32 x 32, 16-colour image)"},
      {"text1", 0, "TEXT", "with --sfx: text shown before the password is asked (up to 250 characters)"},
      {"text2", 0, "TEXT", "with --sfx: text shown after the files were restored (up to 250 characters)"},
  };
  // GetPassword and InstallTerminalHost read their options from the same args, so their rows have
  // to be added here to be accepted.
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.options.push_back(ReportOption());
  c.json_report = true;
  c.run = Run;
  return c;
}

}  // namespace zk::cli
