// zark encode [options] PATH: one file or folder into one container through Encode,
// optionally as a self-decrypting program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "left_out.h"
#include "password.h"
#include "report.h"
#include "single_item.h"
#include "terminal_host.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Makes one container or self-decrypting program through a single Encode call and explains the
// result. EncodeMessage and EncodeExit translate the same result codes, one into words and one
// into an exit code, and both have a fallback for codes they do not list. Run checks and converts
// the options, installs the terminal host, takes the password, notes what will be left out and
// calls Encode. Afterwards it separates three outcomes: built, built with a flaw in the program's
// texts or icon, and not built.
std::string EncodeMessage(int32_t rc) {
  switch (rc) {
    case ZK_ENCODE_DECLINED:
      return "the existing output was kept";
    case ZK_E_FAILED:
      return "encryption failed (a file or folder could not be read or written)";
    case ZK_E_NO_SOURCE:
      return "the source does not exist";
    case ZK_E_CANCELLED:
      return "nothing to encrypt, or cancelled";
    case ZK_E_PATH_TOO_LONG:
      return "the source path is 256 characters or longer";
    case ZK_E_EMPTY_PASSWORD:
      return "the password is empty";
    case ZK_E_BAD_ATTEMPTS:
      return "--attempts must be 0 (no limit) or 3 to 10";
    case ZK_E_NO_OUTPUT_FOLDER:
      return "the output folder does not exist";
    case ZK_E_WINDOW:
      return "cancelled while measuring";
    case ZK_E_OUTPUT_EXISTS:
      return "the output exists (use --overwrite=all to replace it)";
    case ZK_E_PROGRAM_DECLINED:
      return "the existing program was kept";
    case ZK_E_FOLDER_IN_THE_WAY:
      return "a folder has the output's name";
    case ZK_E_DISK_FULL:
      return "the disk is full";
  }
  return "encryption failed (result " + std::to_string(rc) + ")";
}

// Several results share one exit code, for instance the three ways in which an existing output was
// kept. An empty password, a path that is too long and a folder in the way have no code of their
// own and end in kExitFailure.
int EncodeExit(int32_t rc) {
  switch (rc) {
    case ZK_ENCODE_DECLINED:
    case ZK_E_OUTPUT_EXISTS:
    case ZK_E_PROGRAM_DECLINED:
      return kExitNotOverwritten;
    case ZK_E_CANCELLED:
    case ZK_E_WINDOW:
      return kExitCancelled;
    case ZK_E_NO_SOURCE:
    case ZK_E_NO_OUTPUT_FOLDER:
      return kExitNotFound;
    case ZK_E_BAD_ATTEMPTS:
      return kExitUsage;
    case ZK_E_DISK_FULL:
      return kExitDiskFull;
    default:
      return kExitFailure;
  }
}

int Run(const Args& args) {
  if (args.positional.size() != 1) {
    Error("encode takes exactly one PATH");
    return kExitUsage;
  }
  if (args.Has("delete") && args.Has("wipe")) {
    Error("give only one of --delete and --wipe");
    return kExitUsage;
  }
  const bool sfx = args.Has("sfx");
  // Refused rather than ignored, so that nobody believes a plain container carries these texts or
  // the icon.
  if (!sfx && (args.Has("icon") || args.Has("text1") || args.Has("text2"))) {
    Error("--icon, --text1 and --text2 go with --sfx");
    return kExitUsage;
  }
  std::u16string source, folder, name, icon, text1, text2;
  if (!FullWidePath(args.positional[0], source)) return kExitUsage;
  if (args.Has("out-dir") && !FullWidePath(args.Get("out-dir"), folder)) return kExitUsage;
  if (!WideText("--name", args.Get("name"), name) || !WideText("--text1", args.Get("text1"), text1) ||
      !WideText("--text2", args.Get("text2"), text2))
    return kExitUsage;
  if (args.Has("icon") && !FullWidePath(args.Get("icon"), icon)) return kExitUsage;
  char* end = nullptr;
  const std::string attempts_text = args.Get("attempts", "0");
  const long attempts = std::strtol(attempts_text.c_str(), &end, 10);
  // *end catches trailing characters, as in "5x". Empty text needs its own test, because *end is
  // zero there too. A number too big for long is clamped by strtol and fails the upper bound. 1
  // and 2 pass here; ZK_E_BAD_ATTEMPTS from Encode leads to the same words and exit code.
  if (*end || attempts_text.empty() || attempts < 0 || attempts > 10) {
    Error("--attempts must be 0 (no limit) or 3 to 10");
    return kExitUsage;
  }
  // --overwrite wins over --yes, and without either the user is asked. As a number, "never" is 0,
  // "all" is 1 and everything else is 2.
  const std::string when = args.Get("overwrite", args.Has("yes") ? "all" : "ask");
  const int32_t overwrite = when == "never" ? 0 : when == "all" ? 1 : 2;
  if (!InstallTerminalHost(args)) return kExitUsage;
  Secret password;
  if (int rc = GetPassword(args, PasswordUse::kEncrypt, password); rc != kExitOk) return rc;
  // Encode receives no password length, so the bytes must end in a zero.
  password.PushBack(0);

  // --wipe and --delete were refused together above, so the order of these tests decides nothing.
  const int32_t delete_mode = args.Has("wipe") ? 2 : args.Has("delete") ? 1 : 0;
  // Collected before Encode, which may delete or wipe the source, after which there would be
  // nothing to look through.
  const std::vector<LeftOut> left_out = LeftOutOf({Utf8(source)});
  const int32_t rc =
      Encode(source.c_str(), reinterpret_cast<const char*>(password.data()), text2.c_str(), sfx ? 1 : 0,
             delete_mode, overwrite, args.Has("stream") ? 1 : 0, static_cast<int32_t>(attempts),
             folder.c_str(), name.c_str(), text1.c_str(), args.Has("no-progress") ? 0 : 1, icon.c_str());
  // Encode does not report a source it could not remove: say so here.
  const bool source_left = (rc == ZK_OK || (rc >= ZK_SFX_ICON_UNREADABLE && rc <= ZK_SFX_ICON_NOT_WRITTEN)) &&
                           delete_mode > 0 && PathPresent(source);
  // The data is encrypted at this point, so this is a partial success and not a failure; the exit
  // code follows further down.
  if (source_left)
    Error(Utf8(source) + (delete_mode == 2 ? ": encrypted, but the source could not be wiped completely"
                                           : ": encrypted, but the source could not be deleted completely"));
  // The icon results count as built, because the program exists and only its texts or icon are
  // incomplete. The test is a range, so those codes must stay consecutive, with no failure code
  // among them.
  const bool built = rc == ZK_OK || (rc >= ZK_SFX_ICON_UNREADABLE && rc <= ZK_SFX_ICON_NOT_WRITTEN);
  if (built) ReportLeftOut(left_out);
  // Either reason is enough for kExitPartial: a source still present although its removal was
  // asked for, or links and names that did not go into the container.
  const bool partial = source_left || !left_out.empty();
  if (built) ReportItem("made", Utf8(source), "encrypted");
  if (rc == ZK_OK) return partial ? kExitPartial : kExitOk;
  // Only the icon results get here, as ZK_OK has returned already. The note is printed, yet the
  // exit code stays kExitOk unless something else was partial.
  if (built) {
    Error(std::string("program built, but ") + PersonalisationNote(rc));
    return partial ? kExitPartial : kExitOk;
  }
  // A failed program build tells its cause (a missing stub file, a full disk).
  const std::string cause = sfx ? Utf8(ZkSelfDecryptingBuildError()) : "";
  // The cause is added only for result -1 of a program build, where the number alone does not tell
  // a missing stub file from a full disk.
  Error(EncodeMessage(rc) + (rc == -1 && !cause.empty() ? ": " + cause : ""));
  // rfind with position 0 tests whether the text starts with these words. EncodeExit sees only the
  // number, so a full disk during a program build has to be recognised here, and rewording the
  // cause would lose kExitDiskFull.
  if (rc == -1 && cause.rfind("the disk is full", 0) == 0) return kExitDiskFull;
  return EncodeExit(rc);
}

}  // namespace

// Run also reads names that are not in this command's own list, such as overwrite, yes and
// no-progress, so check its lookups before changing which shared options are appended.
ZK_CLI_COMMAND(MakeEncodeCommand) {
  Command c;
  c.name = "encode";
  c.usage = "encode [options] PATH";
  c.summary = "encrypt one file or folder into one container (or self-decrypting program)";
  c.details =
      "Without --name the container is named after the source: report.doc -> report_doc.zf4.\n"
      "With --sfx the container becomes a program PATH.exe that restores the files when run.\n"
      "The container is written under a hidden temporary name (.zark-*.tmp) beside its real\n"
      "one and renamed only when it is complete; an output it replaces stays until then.\n"
      "Exit codes: 0 done (also when a program was built without all of its texts or icon),\n"
      "1 failed, 2 bad command line, 3 no password source, 4 cancelled, 5 the source not\n"
      "(completely) deleted or wiped, or links and names no container holds left out (each is\n"
      "listed), 15 disk full, 16 an existing output kept, 19 the source or\n"
      "the output folder does not exist (the table in zark --help).";
  c.options = {
      {"out-dir", 'o', "DIR", "write the container into DIR (default: the source's folder)"},
      {"name", 'n', "NAME", "the container's file name"},
      {"sfx", 0, "", "make a self-decrypting program instead of a container"},
      {"icon", 0, "FILE", "with --sfx: the program's icon (an .ico file with a 32 x 32, 16-colour image)"},
      {"text1", 0, "TEXT", "with --sfx: text shown before the password is asked (up to 250 characters)"},
      {"text2", 0, "TEXT", "with --sfx: text shown after the files were restored (up to 250 characters)"},
      {"delete", 0, "", "delete the source after success"},
      {"wipe", 0, "", "wipe the source securely after success (see 'zark wipe --help' for what stays)"},
      {"stream", 0, "", "write the stream layout (default: the chunked layout)"},
      {"attempts", 0, "N", "wrong passwords allowed before the container locks: 0 (no limit) or 3-10"},
  };
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.options.push_back(ReportOption());
  // Goes together with the report option added just above and with the ReportItem call in Run,
  // which names the source of a finished container.
  c.json_report = true;
  c.run = Run;
  return c;
}

}  // namespace zk::cli
