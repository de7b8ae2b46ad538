// zark decrypt [options] CONTAINER...: restores each container through the list decryption
// job, one job per container so that each result is told apart; prints what was restored
// (the job's outlist) and, with --delete, deletes what the job put in its dellist.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "container_listing.h"
#include "password.h"
#include "report.h"
#include "service_launcher.h"
#include "single_item.h"
#include "terminal_host.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Restores containers one after another, each by its own list job, and falls back to Decode when
// the job finds no container. Run checks the paths, takes the password, makes sure the value
// service is up and sets the terminal callbacks, in that order, before the first job. Each result
// then becomes restored items, a message and an exit code, and the first failing code is the one
// returned. With --stdout the data passes through a private folder first. The callbacks here are
// shared state: UnsafeEntryFailure sets them again after its own listing.
ZkHostCallbacks g_terminal{};

// Whether a failed read stopped at an entry whose name would land outside the destination
// (names are read by a quiet listing, without the password); the words name the entry.
bool UnsafeEntryFailure(const std::u16string& container, const ZkHostCallbacks& host, std::string* why) {
  Listing l;
  ListContainer(container, nullptr, nullptr, l);
  // The listing runs without the terminal, so the callbacks are set again here for the containers
  // still to come.
  ZkSetHostCallbacks(&host);
  // Only the first unsafe entry is named. A listing without entries gives false and leaves the
  // caller's message as it was.
  for (const auto& e : l.entries)
    if (UnsafeEntryName(e.name)) {
      *why =
          "entry " + Shown(e.name) +
          " has an unsafe name (it would land outside the destination); refused, the entries before it stay";
      return true;
    }
  return false;
}

// --stdout for a protected file: the one file restored below folder goes to standard output.
int StreamOnlyFile(const std::string& folder, const std::string& container) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  // Folders are not counted, so a lone a/b/c.txt passes, while two files or none end here before a
  // byte is written.
  if (files.size() != 1) {
    Error("decrypt: " + ShownPath(container) + ": --stdout takes a file of one entry; this one holds " +
          std::to_string(files.size()));
    return kExitUsage;
  }
  std::string why;
  // The comma operator prints the error first and then yields the exit code as the returned value;
  // Run uses the same form.
  if (!CopyToStdout(files[0].string(), &why)) return Error("decrypt: " + why), kExitFailure;
  return kExitOk;
}

int Run(const Args& args) {
  if (args.positional.empty()) {
    Error("decrypt: no CONTAINER given (see zark decrypt --help)");
    return kExitUsage;
  }
  // Stays empty without --out and --stdout, which the loop below takes as "restore beside the
  // container"; otherwise it ends in a slash.
  std::u16string out_folder;
  // The folders --out made, deepest first: a run that restored nothing into them does not
  // leave them behind (only empty ones go).
  struct MadeFolders {
    // For --out /a/b/c with only /a present this holds /a/b/c, then /a/b. Removal depends on that
    // order, since a parent is empty only once its child is gone.
    std::vector<std::filesystem::path> paths;
    // Still false on every early return, so folders made for a run that then stops at its options
    // or password are taken away again.
    bool keep = false;
    ~MadeFolders() {
      if (keep) return;
      std::error_code ec;
      // The first folder that cannot be removed ends the loop: its parents contain it, so they
      // could not go either.
      for (const auto& p : paths)
        if (!std::filesystem::remove(p, ec)) break;
    }
  } made;
  if (args.Has("out")) {
    std::string out = AbsolutePath(args.Get("out"));
    std::error_code ec;
    // Has to run before create_directories, after which none would be missing. The walk up ends at
    // the first existing folder, or at the root, which is its own parent.
    for (std::filesystem::path p = out; !p.empty() && !std::filesystem::exists(p, ec) && p != p.parent_path();
         p = p.parent_path())
      made.paths.push_back(p);
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out))
      return Error("decrypt: cannot make the folder " + ShownPath(out)), kExitFailure;
    if (!ToWide(out + "/", out_folder)) return Error("decrypt: bad --out folder"), kExitUsage;
  }
  const bool to_stdout = args.Has("stdout");
  if (to_stdout && JsonReport()) {
    Error("decrypt: --json and writing the data to standard output do not go together");
    return kExitUsage;
  }
  // The private folder takes the place of --out, and the output has no way to mark where a second
  // container's data would begin.
  if (to_stdout && (args.positional.size() != 1 || args.Has("out") || args.Has("extract-image")))
    return Error("decrypt: --stdout takes one CONTAINER, and no --out or --extract-image"), kExitUsage;
  std::vector<std::string> containers;
  for (const auto& p : args.positional) containers.push_back(FirstOfPlainSet(AbsolutePath(p)));
  // --stdout: the one file is restored in a private folder, then copied out.
  std::unique_ptr<PrivateFolder> scratch;
  if (to_stdout) {
    // The pointer is declared outside this block so that the folder object lives until Run
    // returns, after its file was copied out.
    scratch = std::make_unique<PrivateFolder>(std::filesystem::path(containers[0]).parent_path().string());
    if (scratch->path.empty())
      return Error("decrypt: no private folder could be made beside the container (set ZARK_STDOUT_FOLDER)"),
             kExitFailure;
    if (!ToWide(scratch->path + "/", out_folder))
      return Error("decrypt: bad path " + scratch->path), kExitUsage;
  }
  // One missing path stops the whole run here, before the password is asked and before any
  // container is opened.
  for (const auto& c : containers) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(c, ec))
      return Error("decrypt: no such file: " + ShownPath(c)), kExitFailure;
  }

  Secret password;
  if (int rc = GetPassword(args, PasswordUse::kDecrypt, password); rc != kExitOk) return rc;
  password.PushBack(0);
  std::string why;
  if (!EnsureServiceRunning(&why)) {
    Error("decrypt: the value service is not available: " + why);
    return kExitFailure;
  }
  if (!InstallTerminalHost(args)) return kExitUsage;
  g_terminal = TerminalHostCallbacks();
  ZkSetHostCallbacks(&g_terminal);

  const bool quiet = args.Has("quiet");
  const int32_t delete_flag = args.Has("delete") ? 1 : 0;
  int exit_code = kExitOk;
  for (const auto& c : containers) {
    std::u16string wide, folder;
    if (!ToWide(c, wide)) return Error("decrypt: bad path " + ShownPath(c)), kExitUsage;
    if (!out_folder.empty()) {
      folder = out_folder;
    } else {
      ToWide(std::filesystem::path(c).parent_path().string() + "/", folder);
    }
    // Carries data both ways: the byte set here asks for the picture, and its path is read from
    // the same block after the job. A fresh zeroed one for each container keeps an earlier path
    // from turning up again.
    ZkRestoreInfo info{};
    if (args.Has("extract-image")) info.bytes[ZK_RESTORE_SAVE_IMAGE] = 1;
    const char16_t* cp[] = {wide.c_str()};
    const char16_t* fp[] = {folder.c_str()};
    // These lists of one hold pointers into wide and folder, so neither string may change until
    // the job has returned.
    ZkStringList list{1, cp};
    ZkStringList folders{1, fp};
    int32_t rc = cfDecryptProcessA(&list, reinterpret_cast<const char*>(password.data()), delete_flag,
                                   &folders, &info);
    // This job's own lists, kept in this process (the stored ones are shared machine-wide).
    const auto outlist = JobList(ZK_JOB_LIST_OUT), dellist = JobList(ZK_JOB_LIST_DEL);
    // Comes after both lists were taken, because printing, --stdout and deletion below still work
    // from them.
    ForgetStoredLists();

    int code = kExitOk;
    std::string message;
    // Decode gets a try after either result. If it also answers ZK_E_NOT_CONTAINER, control goes
    // on to the switch and the job's own rc is what gets reported.
    if (rc == ZK_E_NOT_CONTAINER || rc == ZK_E_NOTHING) {
      // Protected files of zark protect are .zf4 files too: Decode restores them.
      std::vector<char16_t> restored(1024, 0);
      // The buffer goes in as the folder and is read after success as the restored path. Copying
      // at most 1023 of its 1024 units leaves a terminating zero.
      std::copy(folder.begin(), folder.begin() + std::min<std::size_t>(folder.size(), 1023),
                restored.begin());
      const int32_t drc =
          Decode(wide.c_str(), restored.data(), reinterpret_cast<const char*>(password.data()), 0,
                 delete_flag, 0, args.Has("no-progress") ? 0 : 1);
      if (drc != ZK_E_NOT_CONTAINER) {
        int decoded = DecodeExit(drc);
        if (drc != ZK_OK) {
          Error("decrypt: " + ShownPath(c) + ": protected file: " + DecodeMessage(drc));
        } else if (to_stdout) {
          decoded = StreamOnlyFile(scratch->path, c);
        } else {
          ReportItem("restored", Utf8(restored.data()), "", quiet ? "" : Shown(restored.data()));
        }
        if (exit_code == kExitOk) exit_code = decoded;
        // Decode was given delete_flag itself, so the dellist steps below do not apply to a
        // protected file.
        continue;
      }
    }
    switch (rc) {
      case ZK_OK:
        break;
      case ZK_E_DECLINED:
        // What was restored is still printed for this result, but deletion below asks for ZK_OK,
        // so the container stays while some of its files were not written.
        code = kExitNotOverwritten;
        message = "some files were not overwritten; the others were restored";
        break;
      case ZK_E_NOTHING:
        code = kExitNotContainer;
        message = "not a container (or it holds nothing)";
        break;
      case ZK_E_NOT_CONTAINER:
      case ZK_E_CANCELLED:
      case ZK_E_WRONG_PASSWORD:
      case ZK_E_NO_ATTEMPTS:
        code = ReadFailure(rc, wide, g_terminal, &message);
        break;
      case ZK_E_DISK_FULL:
        code = kExitDiskFull;
        message = "the disk is full; what was restored so far stays";
        break;
      default:
        // The engine's failure details first; a failure without them may be an unsafe name.
        code = ReadFailure(rc, wide, g_terminal, &message);
        // The extra listing runs only for the general kExitFailure, so a more precise code from
        // ReadFailure is kept. When it finds an unsafe name it has replaced the message too.
        if (code == kExitFailure && UnsafeEntryFailure(wide, g_terminal, &message)) code = kExitUnsafe;
        break;
    }
    if (to_stdout && rc == ZK_OK) {
      std::error_code ec;
      // A single outlist item can still be a folder with many files in it, hence the second test.
      if (outlist.size() != 1 || !std::filesystem::is_regular_file(std::filesystem::path(outlist[0]), ec)) {
        Error("decrypt: " + ShownPath(c) +
              ": --stdout takes a container of one file; this one holds a folder");
        return kExitUsage;
      }
      std::string failure;
      // A failed copy returns before the dellist loop, so that loop never removes a container
      // whose data did not arrive.
      if (!CopyToStdout(std::filesystem::path(outlist[0]).string(), &failure))
        return Error("decrypt: " + failure), kExitFailure;
    } else if (rc == ZK_OK || rc == ZK_E_DECLINED) {
      for (const auto& item : outlist) ReportItem("restored", Utf8(item), "", quiet ? "" : Shown(item));
      if (args.Has("extract-image")) {
        std::u16string image;
        // The path is stored as UTF-16 with the low byte first: bytes 0x7D, 0x50 give 0x507D. It
        // ends at a zero unit or after ZK_RESTORE_IMAGE_PATH_CHARS units, and the i + 1 test keeps
        // both bytes of a pair inside the field.
        for (std::size_t i = ZK_RESTORE_IMAGE_PATH;
             i + 1 < ZK_RESTORE_IMAGE_PATH + 2 * ZK_RESTORE_IMAGE_PATH_CHARS; i += 2) {
          char16_t ch = static_cast<char16_t>(info.bytes[i] | info.bytes[i + 1] << 8);
          if (!ch) break;
          image += ch;
        }
        if (!image.empty() && std::filesystem::exists(std::filesystem::path(image))) {
          // Goes to stderr, so that it does not mix with the restored paths a script may read from
          // stdout.
          std::fprintf(stderr, "zark: picture saved as %s\n", Shown(image).c_str());
          ReportItem("picture", Utf8(image));
        }
      }
    }
    if (rc == ZK_OK && delete_flag) {
      for (const auto& v : dellist) {
        std::error_code ec;
        bool ok = std::filesystem::remove(std::filesystem::path(v), ec);
        std::fprintf(stderr, ok ? "zark: deleted %s\n" : "zark: could not delete %s\n", Shown(v).c_str());
        ReportItem(ok ? "deleted" : "not-deleted", Utf8(v));
        // A volume that cannot be deleted does not stop the loop; the others are still tried. An
        // error code already set is not replaced.
        if (!ok && code == kExitOk) code = kExitPartial;
      }
    }
    if (!message.empty()) {
      Error("decrypt: " + ShownPath(c) + ": " + message);
      ReportItem("failed", c, message);
    }
    // The first failure wins: containers ending in 0, 12 and 10 make the run return 12, and a
    // later success does not reset it.
    if (exit_code == kExitOk) exit_code = code;
    // A cancelled job ends the whole run, unlike the other results of the switch, after which the
    // next container has its turn.
    if (rc == ZK_E_CANCELLED) break;
  }
  password.Clear();
  std::fflush(stdout);
  // Has to be set before the return, since the destructor of made reads it on the way out.
  made.keep = exit_code == kExitOk;
  return exit_code;
}

}  // namespace

// The exit codes in the help text are written out by hand and must follow the ones Run returns.
// Its own options come first, then the shared password, terminal and report ones.
ZK_CLI_COMMAND(MakeDecryptCommand) {
  Command c;
  c.name = "decrypt";
  c.usage = "decrypt [options] CONTAINER...";
  c.summary = "restore the files and folders of containers";
  c.details =
      "Each CONTAINER (a .zf4 file, any volume of a split set, or a disguised picture) is\n"
      "restored beside itself, or into --out DIR. What was restored is printed, one top-level\n"
      "item per container. A container that fails does not stop the others. A protected file\n"
      "of zark protect (also .zf4) is restored too, as zark unprotect would.\n"
      "Each file is written beside its target and renamed over it when complete; links, FIFOs\n"
      "and devices in the destination are refused; restored files are private (0600/0700).\n"
      "Exit codes (the first failing container's): 0 done; 1 failed (unreadable container or\n"
      "a file that could not be written); 2 bad command line; 3 no password source;\n"
      "4 cancelled; 5 restored, but a container could not be deleted (--delete);\n"
      "10 wrong password (the attempts left are told); 11 no attempts left; 12 not a container;\n"
      "13 a volume of the set is missing; 14 a volume belongs to another set; 15 disk full;\n"
      "16 some existing files were not overwritten; 17 the container is damaged (cut short,\n"
      "changed, or not what its records declare; the message names the volume and entry);\n"
      "18 an entry has an unsafe name.\n";
  c.options = {
      {"out", 0, "DIR", "restore into DIR (made when missing) instead of beside each container"},
      {"extract-image", 0, "", "also save the picture in front of a disguised container (NAME_偽装用.jpg)"},
      {"delete", 0, "", "delete the container (every volume) after it was restored completely"},
      {"quiet", 'q', "", "do not print what was restored"},
      {"stdout", 0, "", "write the file of a container of one file to standard output"},
  };
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.options.push_back(ReportOption());
  c.json_report = true;
  c.run = Run;
  return c;
}

}  // namespace zk::cli
