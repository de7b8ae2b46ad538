// zark: the command-line front end. `zark COMMAND [OPTIONS] ARGS...`; every command is a
// file of its own that registers itself in the command table.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "command.h"
#include "manual.h"
#include "report.h"
#include "zark/zark.h"

namespace zk::cli {

// The command list and the --json list both come from the command table, so a newly registered
// command shows up without a change here.
static void PrintMainHelp() {
  std::printf(
      "usage: zark COMMAND [OPTIONS] ARGS...\n\n"
      "Password-based file encryption: containers, secure wiping, protected files.\n\n"
      "commands:\n");
  for (const auto& c : Commands()) std::printf("  %-12s %s\n", c.name.c_str(), c.summary.c_str());
  std::printf(
      "\nRun 'zark COMMAND --help' for the options of a command.\n"
      "Passwords are never taken from the command line: use --password-file FILE,\n"
      "--password-fd N, or type them at the terminal prompt.\n\n"
      "Passwords, hints and the names a protected file records are stored as bytes of the\n"
      "ANSI code page, the setting ansi-codepage (default 932, Japanese; 1252 Western,\n"
      "65001 UTF-8): environment variable ZARK_ANSI_CODEPAGE, or a line\n"
      "'ansi-codepage = N' in ~/.config/zark/settings or /etc/zark/settings. A character\n"
      "the code page lacks is refused and named. The key comes from those bytes, so a\n"
      "container made under another setting opens only with that same setting again.\n\n");
  std::fputs(ExitCodeHelp().c_str(), stdout);
  // Joins the names with commas: the first gets no separator, so two commands a and b give "a, b".
  std::string reporting;
  for (const auto& c : Commands())
    if (c.json_report) reporting += (reporting.empty() ? "" : ", ") + c.name;
  std::printf(
      "\n--json (%s):\n  prints what the command did as one JSON object on stdout:\n"
      "  {\"command\":\"decrypt\",\"exit_code\":0,\"exit_reason\":\"ok\",\n"
      "   \"items\":[{\"action\":\"restored\",\"path\":\"/home/me/out/photos\"}]}\n"
      "actions: made, restored, kept, left-out, deleted, not-deleted, wiped, not-wiped, refused,\n"
      "picture, failed (with a \"detail\"); exit_reason is the name of the exit code above.\n"
      "--progress=json writes progress as JSON lines on stderr (see the README).\n",
      reporting.c_str());
}

}  // namespace zk::cli

// Handles the global words first, then looks for a command of exactly the given name, with no
// abbreviations.
int main(int argc, char** argv) {
  using namespace zk::cli;
  // argc is tested first, so argv[1] is not read when it is missing. A bare "zark" prints the same
  // help as --help but exits with 2 instead of 0.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    PrintMainHelp();
    return argc < 2 ? kExitUsage : kExitOk;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("zark %s\n", ZkVersion());
    return kExitOk;
  }
  // The build makes the manual pages and completions from the command table this way.
  if (!std::strcmp(argv[1], "--manual")) return argc == 3 ? WriteManual(argv[2], ZkVersion()) : kExitUsage;
  for (const auto& c : Commands()) {
    if (c.name != argv[1]) continue;
    // Help is looked for before parsing, so it works even when the rest of the line is wrong. The
    // search stops at "--", after which --help is an ordinary argument; before it, even a -h meant
    // as an option's value prints the help.
    for (int i = 2; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--")) break;
      if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
        std::fputs(CommandHelp(c).c_str(), stdout);
        return kExitOk;
      }
    }
    Args args;
    // Skips the program and command names. ParseArgs has already printed the reason when it fails,
    // so nothing is added here.
    if (!ParseArgs(c, argc - 2, argv + 2, args)) return kExitUsage;
    // Commands that report through cli/report.h print their report at the end with --json.
    StartReport(c.name, c.json_report && args.Has("json"));
    try {
      // The command's exit code passes through EndReport, and what that returns becomes the exit
      // code of the process.
      return EndReport(c.run(args));
    } catch (const std::exception& e) {
      // An exception from a command ends here as a message and exit code 1 instead of terminating
      // the program.
      Error(e.what());
      return kExitFailure;
    }
  }
  Error(std::string("unknown command '") + argv[1] + "' (see 'zark --help')");
  return kExitUsage;
}
