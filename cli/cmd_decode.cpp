// zark decode [options] CONTAINER: one container restored through Decode.
#include <string>
#include <vector>

#include "command.h"
#include "container_listing.h"
#include "password.h"
#include "report.h"
#include "single_item.h"
#include "terminal_host.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Restores one container through a single Decode call and turns the outcome into messages, a
// report item and an exit code. Run settles the command line and the paths, installs the terminal
// host, fetches the password and only then calls Decode. Afterwards it asks in turn whether the
// container was left behind, whether all went well, whether damage was recorded and, last, what
// the plain result code says; the first match decides the exit code.
int Run(const Args& args) {
  if (args.positional.size() != 1) {
    Error("decode takes exactly one CONTAINER");
    return kExitUsage;
  }
  if (args.Has("delete") && args.Has("wipe")) {
    Error("give only one of --delete and --wipe");
    return kExitUsage;
  }
  std::u16string container, folder;
  if (!FullWidePath(FirstOfPlainSet(AbsolutePath(args.positional[0])), container)) return kExitUsage;
  if (args.Has("out") && !FullWidePath(args.Get("out"), folder)) return kExitUsage;
  if (!InstallTerminalHost(args)) return kExitUsage;
  Secret password;
  if (int rc = GetPassword(args, PasswordUse::kDecrypt, password); rc != kExitOk) return rc;
  // Decode gets the password as a bare char pointer without a length, so the bytes need a closing
  // zero.
  password.PushBack(0);
  std::vector<char16_t> buffer(1024, 0);
  if (!folder.empty()) {
    folder += u'/';
    // The 1024 units start as zeros and the last must stay one as terminator: a folder of 1023
    // units, slash included, passes, one of 1024 is refused.
    if (folder.size() >= buffer.size()) {
      Error("the output folder's path is too long");
      return kExitUsage;
    }
    std::copy(folder.begin(), folder.end(), buffer.begin());
  }
  // A null folder means no --out was given. The mode is 2 for wipe, 1 for delete and 0 to keep the
  // container.
  const int32_t rc = Decode(container.c_str(), folder.empty() ? nullptr : buffer.data(),
                            reinterpret_cast<const char*>(password.data()), 0,
                            args.Has("wipe")     ? 2
                            : args.Has("delete") ? 1
                                                 : 0,
                            0, args.Has("no-progress") ? 0 : 1);
  // Decode does not report a container it could not remove: say so here. (Continuation
  // volumes are not checked; their names depend on the header.)
  if (rc == ZK_OK && (args.Has("wipe") || args.Has("delete")) && PathPresent(container)) {
    Error(Shown(container) + ": restored, but the container could not be " +
          (args.Has("wipe") ? "wiped" : "deleted"));
    return kExitPartial;
  }
  if (rc == ZK_OK) {
    ReportItem("restored", Utf8(container), Utf8(folder));
    return kExitOk;
  }
  ReportItem("failed", Utf8(container), DecodeMessage(rc));
  // Recorded damage outranks rc: its detail is more precise than the general message, and the exit
  // code is kExitDamaged whatever rc was.
  if (ZkFailureInfo why{}; ZkLastFailure(&why) == ZK_FAILURE_DAMAGED) {
    Error(Shown(container) + ": damaged: " + why.detail);
    return kExitDamaged;
  }
  Error(DecodeMessage(rc));
  return DecodeExit(rc);
}

}  // namespace

// Run looks options up by their long names, so a name changed here must change there too.
ZK_CLI_COMMAND(MakeDecodeCommand) {
  Command c;
  c.name = "decode";
  c.usage = "decode [options] CONTAINER";
  c.summary = "restore one container (any of its volumes, or a disguised picture)";
  c.details =
      "A protected file (zark protect) is restored as well.\n"
      "Each file is written beside its target and renamed over it when complete; links, FIFOs\n"
      "and devices in the destination are refused; restored files are private (0600/0700).\n"
      "Exit codes: 0 restored, 1 failed, 2 bad command line, 3 no password source, 4 cancelled,\n"
      "5 restored but the container not deleted, 10 wrong password, 11 no attempts left,\n"
      "12 not a container, 15 disk full, 16 an existing file kept, 17 the container is damaged,\n"
      "19 the output folder does not exist (the table in zark --help).";
  c.options = {
      {"out", 'o', "DIR", "restore into DIR (default: next to the container)"},
      {"delete", 0, "", "delete the container and its continuation volumes after success"},
      {"wipe", 0, "", "wipe them securely after success (deleted when they cannot be wiped)"},
  };
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.options.push_back(ReportOption());
  c.json_report = true;
  c.run = Run;
  return c;
}

}  // namespace zk::cli
