// zark protect FILE|FOLDER... and zark unprotect FILE: protected files through KvEncrypt and
// KvDecrypt, reporting into the host progress window.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "container_listing.h"
#include "password.h"
#include "report.h"
#include "service_launcher.h"
#include "terminal_host.h"
#include "text.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kCaption[] = u"ザークセキュリティ ファイル暗号化4";

// A path that is not valid UTF-8 gives an empty text, which the engine refuses.
std::u16string Wide(const std::string& utf8) { return Utf16FromUtf8(utf8).value_or(std::u16string()); }

// The password as the exports take it: the bytes and a terminator.
struct TerminatedPassword {
  // c_str() points into these bytes, so the object has to outlive each engine call that gets the
  // pointer.
  Secret bytes;
  explicit TerminatedPassword(Secret&& s) : bytes(std::move(s)) { bytes.PushBack(0); }
  const char* c_str() const { return reinterpret_cast<const char*>(bytes.data()); }
};

// Bytes that a protect job reads: file sizes, folders walked without following links.
uint64_t MeasureItem(const std::string& path) {
  std::error_code ec;
  // This is the status of the item itself, not of a link's target: a link is neither a regular
  // file nor a directory here and counts as 0. So does an item that cannot be looked up, since the
  // sum only feeds the progress display.
  const auto st = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (fs::is_regular_file(st)) return fs::file_size(path, ec);
  uint64_t total = 0;
  if (fs::is_directory(st)) {
    // The walk moves on with increment(ec), so an error ends the loop instead of throwing. Folders
    // without read permission are passed over, and their files are missing from the total.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // is_regular_file follows a link to its target, so links need the second test to stay out of
      // the sum.
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
    }
  }
  return total;
}

// The protected file KvEncrypt makes for an item: FOLDER.zf4, or the file's name with its last
// full stop turned into '_' and .zf4 added.
std::string ProtectedOutput(const std::string& item) {
  std::error_code ec;
  std::string out = item;
  const std::size_t slash = out.rfind('/');
  const std::size_t dot = out.rfind('.');
  // Worked out ahead of KvEncrypt because RunProtect must look at the output before it is written.
  // '/a/report.txt' gives '/a/report_txt.zf4'. In '/a.b/report' the last dot lies before the last
  // slash, so the name stays and gives '/a.b/report.zf4'. A folder keeps its dots: '/a/v1.2' gives
  // '/a/v1.2.zf4'.
  if (!fs::is_directory(fs::symlink_status(item, ec)) && dot != std::string::npos &&
      (slash == std::string::npos || dot > slash))
    out[dot] = '_';
  return out + ".zf4";
}

// Whether path holds a container of zark encrypt (it lists without a password). The quiet
// listing leaves the default host registered; host is registered again.
bool IsContainer(const std::string& path, const ZkHostCallbacks& host) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  Listing l;
  ListContainer(Wide(path), nullptr, nullptr, l);
  ZkSetHostCallbacks(&host);
  // A container whose attempts are used up does not list, but it is still a container and must not
  // be replaced unasked.
  return l.result == ZK_OK || l.result == ZK_E_NO_ATTEMPTS;
}

// The overwrite question of KvEncrypt, answered by the terminal host; a declined one is noted,
// since KvEncrypt reports it as a success.
ZkHostCallbacks g_terminal{};
// Set by RecordOverwrite and read by RunProtect after each item; RunProtect clears it before the
// call, as one item's answer must not count for the next.
bool g_declined = false;
int32_t RecordOverwrite(void* user, const char16_t* caption, const char16_t* line, const char16_t* message,
                        const char16_t* path) {
  // g_terminal must be filled before this callback is registered. It keeps the terminal host's own
  // function, so the call goes there and not back into this one.
  const int32_t r = g_terminal.overwrite_yes_no(user, caption, line, message, path);
  if (r != ZK_ID_OK) g_declined = true;
  return r;
}

// Ties the window to a scope: the destructor closes it on each return, including the several error
// returns of RunUnprotect.
struct ProgressWindow {
  explicit ProgressWindow(int32_t clip) { ShowProg(kCaption, clip); }
  ~ProgressWindow() { DelProg(); }
};

int RunProtect(const Args& args) {
  if (args.positional.empty()) {
    Error("usage: zark protect [options] FILE|FOLDER... (see 'zark protect --help')");
    return kExitUsage;
  }
  int32_t attempts = ZK_NO_ATTEMPT_LIMIT;
  if (args.Has("attempts")) {
    const std::string v = args.Get("attempts");
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // strtol alone would accept too much: an empty text and '12x' are caught by the first two
    // tests, '0' by the lower bound, and 3000000000 by the upper one where long has 64 bits.
    if (v.empty() || *end || n < 1 || n > INT32_MAX) {
      Error("--attempts takes a number from 1 up, not '" + v + "'");
      return kExitUsage;
    }
    attempts = static_cast<int32_t>(n);
  }
  // Every item is checked before the first is written, so a mistyped name stops the run with
  // nothing made. symlink_status lets a link pass even if its target is gone.
  for (const auto& p : args.positional) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) {
      Error("cannot protect " + ShownPath(p) + ": no such file or folder");
      return kExitFailure;
    }
  }
  // Programs are built from the installed stub (the stored value Path, else the library's own).
  const int32_t self_decrypting = args.Has("self-decrypting") ? 1 : 0;
  std::string why;
  // For ordinary protected files the service is not started here; self-decrypting programs need it
  // for the stored Path.
  if (self_decrypting && !EnsureServiceRunning(&why)) {
    Error("protect: the value service is not available: " + why);
    return kExitFailure;
  }
  if (!InstallTerminalHost(args)) return kExitUsage;
  // Protected files record names in the ANSI code page: say which name cannot go there.
  std::string codepage_error;  // reported by the password reader below
  if (auto codepage = AnsiCodepage(codepage_error)) {
    for (const auto& p : args.positional) {
      if (auto bad = UnheldFileName(p, *codepage)) {
        Error("cannot protect " + p + ": " + *bad);
        return kExitFailure;
      }
    }
  }
  Secret raw;
  if (int rc = GetPassword(args, PasswordUse::kEncrypt, raw); rc != kExitOk) return rc;
  TerminatedPassword password(std::move(raw));
  const int32_t flags = args.Has("compress") ? 1 : 0;

  g_terminal = TerminalHostCallbacks();
  // host is a copy with a single callback replaced; the others stay those of the terminal host.
  // IsContainer registers this same copy again after its quiet listing.
  ZkHostCallbacks host = g_terminal;
  host.overwrite_yes_no = &RecordOverwrite;
  ZkSetHostCallbacks(&host);
  const bool replace_containers = args.Get("overwrite") == "all";

  uint64_t total = 0;
  for (const auto& p : args.positional) total += MeasureItem(p);
  ProgressWindow window(ZK_CLIP_ENCRYPT);
  const auto count = static_cast<int32_t>(args.positional.size());
  // This first call has no path and no password: it passes the total size and the item count ahead
  // of the calls for single items. The size is clamped, so 5000000000 bytes are passed as
  // 2147483647.
  KvEncrypt(nullptr, nullptr, attempts, flags, 0, 0,
            static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX)), count, nullptr);
  int failed = 0, kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The copy loses its trailing slashes. With 'docs/' left as it is, ProtectedOutput would give
    // 'docs/.zf4' and the parent path would be docs itself. A lone '/' keeps its one character.
    std::string item = args.positional[static_cast<std::size_t>(i)];
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    const std::string absolute = fs::absolute(item).lexically_normal().string();
    // A container of the other family in the way is only replaced when the overwrite rule
    // says so; -y answers questions, it does not replace another kind of file.
    const std::string output = ProtectedOutput(absolute);
    if (!replace_containers && IsContainer(output, host)) {
      Error(ShownPath(output) +
            " is a container of zark encrypt; not overwritten (--overwrite all replaces it)");
      ++kept;
      ReportItem("kept", output);
      continue;
    }
    const std::u16string path = Wide(absolute);
    std::u16string base = fs::path(path).parent_path().u16string();
    g_declined = false;
    // The number before the base folder is how many items are still to come: with three items the
    // calls pass 2, 1 and 0. A failed item is counted and does not end the loop.
    if (KvEncrypt(path.c_str(), password.c_str(), attempts, flags, 0, self_decrypting, 0, count - 1 - i,
                  base.c_str()) != ZK_KV_OK) {
      // A cause is asked for only after a self-decrypting build; without one the message lists the
      // possible reasons.
      const std::string cause = self_decrypting ? Utf8(ZkSelfDecryptingBuildError()) : "";
      Error("cannot protect " + ShownPath(item) +
            (!cause.empty() ? ": " + cause
                            : " (unreadable, a recorded path longer than 259 bytes, or cancelled)"));
      ++failed;
      ReportItem("failed", absolute, cause);
    } else if (g_declined) {
      // The terminal host tells of a question nobody could answer, not of --overwrite never.
      if (args.Get("overwrite") == "never")
        Error(ShownPath(output) + " exists; not overwritten (--overwrite never)");
      ++kept;
      ReportItem("kept", output);
    } else {
      if (self_decrypting)
        ReportItem("made", absolute, "a self-decrypting program beside it");
      else
        ReportItem("made", output);
    }
  }
  // Failures outrank kept outputs. Of three items, one kept and two made gives
  // kExitNotOverwritten, one failed and one kept gives kExitPartial, and three failed gives
  // kExitFailure.
  if (failed == 0) return kept == 0 ? kExitOk : kExitNotOverwritten;
  return failed == count ? kExitFailure : kExitPartial;
}

int RunUnprotect(const Args& args) {
  if (args.positional.size() != 1) {
    Error("usage: zark unprotect [options] FILE (see 'zark unprotect --help')");
    return kExitUsage;
  }
  const std::string& file = args.positional[0];
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    Error("cannot read " + ShownPath(file) + ": no such file");
    return kExitFailure;
  }
  std::string out = args.Get("out", fs::absolute(file).parent_path().string());
  // An error in creating the folder is not looked at here; the directory test that follows reports
  // it, and also catches an --out that names a file.
  if (!fs::exists(out, ec)) fs::create_directories(out, ec);  // a new destination is made
  if (!fs::is_directory(out, ec)) {
    Error("--out " + ShownPath(out) + " is not a folder");
    return kExitUsage;
  }
  const std::string when = args.Get("overwrite", "ask");
  // --yes is tested first, so it wins over --overwrite=never. 1 stands for replacing, 0 for
  // keeping, and 3 is passed for 'ask' and any other word.
  const int32_t mode = args.Has("yes") ? 1 : when == "all" ? 1 : when == "never" ? 0 : 3;
  if (!InstallTerminalHost(args)) return kExitUsage;
  Secret raw;
  if (int rc = GetPassword(args, PasswordUse::kDecrypt, raw); rc != kExitOk) return rc;
  TerminatedPassword password(std::move(raw));

  std::u16string dest = Wide(fs::absolute(out).lexically_normal().string());
  // KvDecrypt gets the folder with a closing slash: '/tmp/out' becomes '/tmp/out/', and a slash
  // already there is not doubled.
  if (dest.empty() || dest.back() != u'/') dest.push_back(u'/');
  const std::u16string path = Wide(fs::absolute(file).string());
  ProgressWindow window(ZK_CLIP_DECRYPT);
  const uint64_t size = fs::file_size(file, ec);
  // As in RunProtect, a call without path and password comes first, here with the clamped file
  // size and a count of 1; the second call names the file and the destination.
  KvDecrypt(nullptr, nullptr, static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX)), 1, nullptr, mode);
  const int32_t rc = KvDecrypt(path.c_str(), password.c_str(), 0, 0, dest.c_str(), mode);
  // Odd positive results count as success; the rest, positive even ones included, go to the
  // switch.
  if (rc >= 1 && rc % 2 == 1) {
    ReportItem("restored", fs::absolute(file).lexically_normal().string(), Utf8(dest));
    return kExitOk;
  }
  switch (rc) {
    case ZK_KV_CANCELLED:
      Error("cancelled; files restored before stay");
      return kExitCancelled;
    case ZK_KV_EXISTS:
      Error("a file to restore exists and --overwrite=never keeps it");
      return kExitNotOverwritten;
    case ZK_KV_WRONG_PASSWORD:
      Error("wrong password for " + ShownPath(file) + " (its attempt counter was lowered if it has one)");
      return kExitWrongPassword;
    default:
      // ZkLastFailure is asked right after the failed call. A damaged file gets its own message
      // and exit code; otherwise the text just lists the possible causes.
      if (ZkFailureInfo why{}; ZkLastFailure(&why) == ZK_FAILURE_DAMAGED) {
        Error("cannot restore " + ShownPath(file) + ": damaged: " + why.detail);
        return kExitDamaged;
      }
      Error("cannot restore " + ShownPath(file) +
            ": damaged, no attempts left, unwritable target, or cancelled");
      return kExitFailure;
  }
}

}  // namespace

ZK_CLI_COMMAND(MakeProtectCommand) {
  Command c;
  c.name = "protect";
  c.usage = "protect [options] FILE|FOLDER...";
  c.summary = "write protected files (FILE -> FILE_ext.zf4, FOLDER -> FOLDER.zf4)";
  c.details =
      "Each item gets its own protected file next to it; a folder keeps the relative paths of\n"
      "its files (empty folders are not kept, .zf4/.zf3/.zfa files are left out). Recorded\n"
      "paths must fit in 259 bytes of the ANSI code page, or the item fails.\n"
      "With --self-decrypting each item becomes a program (FILE_ext.exe, FOLDER.exe) built from\n"
      "the installed stub (ZarkSelf.dat in the folder of the stored value Path, else the one that\n"
      "came with the library); the program\n"
      "asks for the password and restores the files.\n\n"
      "An existing protected file is replaced as --overwrite and -y say; a container of zark\n"
      "encrypt in the way is replaced only with --overwrite all.\n\n"
      "exit codes (the table in zark --help): 0 done, 1 failed, 5 some items failed,\n"
      "            16 an existing output was kept (not overwritten).";
  c.options = {{"compress", 'z', "", "pack each file before encrypting it"},
               {"attempts", 0, "N", "wrong passwords allowed before the file is refused (default: no limit)"},
               {"self-decrypting", 0, "", "make a self-decrypting program instead of a protected file"}};
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.options.push_back(ReportOption());
  c.json_report = true;
  c.run = RunProtect;
  return c;
}

ZK_CLI_COMMAND(MakeUnprotectCommand) {
  Command c;
  c.name = "unprotect";
  c.usage = "unprotect [options] FILE";
  c.summary = "restore the files of a protected file";
  c.details =
      "Files are restored under --out (default: the protected file's folder) with their\n"
      "recorded relative paths, times and attributes; a recorded path that would leave that\n"
      "folder, or that holds control characters, is refused. A wrong password lowers the\n"
      "file's attempt counter.\n"
      "Each file is written under a temporary name beside its target and renamed over it when\n"
      "complete, so an interrupted restore leaves the previous file or nothing. Links, FIFOs\n"
      "and devices in the destination are refused, never followed or opened; restored files\n"
      "are private (0600, 0400 read-only; folders 0700; less the umask).\n\n"
      "exit codes (the table in zark --help): 0 done, 1 failed (no attempts left,\n"
      "            cancelled, a target that cannot be written), 4 cancelled at an overwrite\n"
      "            question, 10 wrong password, 16 a target exists (--overwrite=never),\n"
      "            17 the file is damaged (cut short, or changed).";
  c.options = {{"out", 'o', "DIR", "restore into DIR"}};
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.options.push_back(ReportOption());
  c.json_report = true;
  c.run = RunUnprotect;
  return c;
}

}  // namespace zk::cli
