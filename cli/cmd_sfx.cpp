// zark sfx [options] CONTAINER: turns an existing container (or protected file) into a
// self-decrypting program beside it.
#include <string>

#include "command.h"
#include "report.h"
#include "service_launcher.h"
#include "single_item.h"
#include "terminal_host.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Builds a self-decrypting program from one container through the library and maps the result
// codes to messages and exit codes. Run checks the arguments, widens the paths and texts to
// UTF-16, installs the terminal host and only then calls one of two builders: one for the
// installed stub, one that also takes an icon, texts and an overwrite rule. Both branches share
// the success and failure reporting at the end.
int Run(const Args& args) {
  if (args.positional.size() != 1) {
    Error("sfx takes exactly one CONTAINER");
    return kExitUsage;
  }
  const bool install = args.Has("install");
  if (install && (args.Has("icon") || args.Has("text1") || args.Has("text2"))) {
    Error("--install builds from the installed stub unchanged: no --icon, --text1 or --text2");
    return kExitUsage;
  }
  std::u16string container, icon, text1, text2;
  if (!FullWidePath(args.positional[0], container)) return kExitUsage;
  if (args.Has("icon") && !FullWidePath(args.Get("icon"), icon)) return kExitUsage;
  if (!WideText("--text1", args.Get("text1"), text1) || !WideText("--text2", args.Get("text2"), text2))
    return kExitUsage;
  if (!InstallTerminalHost(args)) return kExitUsage;
  const int32_t progress = args.Has("no-progress") ? 0 : 1;
  int32_t rc;
  if (install) {
    // The service is asked for the stored installation folder; without one (or without a
    // service) the stub files that came with the library serve.
    std::string error;
    (void)EnsureServiceRunning(&error);
    rc = ZkBuildSelfDecryptingExeFromInstall(container.c_str(), progress);
    // This builder reports a kept program with 1, while the other one uses -15 and -17, so each
    // branch sorts out its own codes.
    if (rc == 1) return kExitNotOverwritten;
  } else {
    // An explicit --overwrite wins over --yes, because Get uses the fallback only when the option
    // is absent. Any word other than never or all ends up as 2, the same as ask.
    const std::string when = args.Get("overwrite", args.Has("yes") ? "all" : "ask");
    const int32_t overwrite = when == "never" ? 0 : when == "all" ? 1 : 2;
    // text2 goes before text1 here. Both have the same type, so the compiler would not notice a
    // swap.
    rc = ZkBuildSelfDecryptingExe(container.c_str(), icon.c_str(), overwrite, text2.c_str(), text1.c_str(),
                                  progress);
    // Results above 100 are shifted down by 130 so that one set of tests serves: 115 becomes -15,
    // 113 becomes -17 and 133 becomes 3.
    if (rc > 100) rc -= 130;
    if (rc >= 3 && rc <= 7) {
      Error(std::string("program built, but ") + PersonalisationNote(rc));
      return kExitOk;
    }
    if (rc == -15) {
      Error("the program exists (use --overwrite=all to replace it)");
      return kExitNotOverwritten;
    }
    if (rc == -17) return kExitNotOverwritten;
  }
  if (rc == 0) {
    ReportItem("made", Utf8(container), "a self-decrypting program of it");
    return kExitOk;
  }
  const std::string cause = Utf8(ZkSelfDecryptingBuildError());
  Error("the program could not be built: " + (cause.empty() ? "result " + std::to_string(rc) : cause));
  // The disk-full text is matched as a prefix, so more may follow it, while cancelled has to match
  // exactly. Anything else, an empty cause included, is a plain failure.
  return cause.rfind("the disk is full", 0) == 0 ? kExitDiskFull
         : cause == "cancelled"                  ? kExitCancelled
                                                 : kExitFailure;
}

}  // namespace

ZK_CLI_COMMAND(MakeSfxCommand) {
  Command c;
  c.name = "sfx";
  c.usage = "sfx [options] CONTAINER";
  c.summary = "turn a container into a self-decrypting program (CONTAINER without extension + .exe)";
  c.details =
      "The program restores the files when run, asking for the password; it needs no zark.\n"
      "It is written under a working name beside its place and takes its name only when it is\n"
      "complete, so a failed or killed build leaves nothing under the program's name.\n"
      "With --install it is built from ZarkSelf.dat and ZarkProc.dat in the folder of the stored\n"
      "value Path, else from those that came with the library.\n"
      "Exit codes: 0 built (also without all of its texts or icon), 1 failed (the message names\n"
      "the missing or unreadable file), 2 bad command line, 4 cancelled, 15 disk full,\n"
      "16 an existing program kept.";
  c.options = {
      {"icon", 0, "FILE", "the program's icon (an .ico file with a 32 x 32, 16-colour image)"},
      {"text1", 0, "TEXT", "text shown before the password is asked (up to 250 characters)"},
      {"text2", 0, "TEXT", "text shown after the files were restored (up to 250 characters)"},
      {"install", 0, "", "build from the installed stub unchanged (stored value Path, else the library's)"},
  };
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.options.push_back(ReportOption());
  c.json_report = true;
  c.run = Run;
  return c;
}

}  // namespace zk::cli
