// The zark command's building blocks: a command table filled by the command files
// themselves, and one table of options per command that drives both parsing and --help.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zk::cli {

// Exit codes, the same in every command and in the self-decrypting program (one table in
// `zark --help`). A command uses the most specific code that fits; 1 when none does.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,              // the job failed (the message says why)
  kExitUsage = 2,                // bad command line
  kExitNoPassword = 3,           // no terminal and no password source
  kExitCancelled = 4,            // the user cancelled
  kExitPartial = 5,              // some items failed or were left out, the others were done
  kExitWrongPassword = 10,       // wrong password (or data it cannot tell from one)
  kExitNoAttempts = 11,          // no attempts left
  kExitNotContainer = 12,        // not a container or protected file of this kind
  kExitMissingVolume = 13,       // a volume of the set is missing
  kExitForeignVolume = 14,       // a volume belongs to another set
  kExitDiskFull = 15,            // the disk is full
  kExitNotOverwritten = 16,      // an existing file was kept, as the overwrite rule said
  kExitDamaged = 17,             // the container or file is damaged (cut short, changed)
  kExitUnsafe = 18,              // an unsafe name or destination was refused
  kExitNotFound = 19,            // a path or stored value does not exist
  kExitServiceUnavailable = 20,  // the value service could not be reached
  kExitNothingToDo = 21,         // nothing to encrypt or restore (no data)
};

// The table of exit codes as `zark --help` prints it, one line per code.
std::string ExitCodeHelp();
// The short name of an exit code ("ok", "wrong-password", ...), "other" for one not in the table.
const char* ExitCodeName(int code);

// One option of a command. `value` names the argument ("FILE"); empty for a flag.
struct OptionSpec {
  std::string name;   // long name without dashes, e.g. "password-file"
  char short_name;    // 0 when there is none
  std::string value;  // argument name, empty for a flag
  std::string help;
};

// The parsed command line of one command: options by long name (flags hold "1"; repeated
// options keep every value) and the positional arguments in order.
struct Args {
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> positional;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  // The last value given for an option, or the fallback.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
};

struct Command {
  std::string name;     // "encrypt", or "buff" for "zark buff encrypt ..."
  std::string usage;    // "encrypt [options] PATH..."
  std::string summary;  // one line for `zark --help`
  std::string details;  // more text for `zark NAME --help` (exit codes, notes)
  std::vector<OptionSpec> options;
  std::function<int(const Args&)> run;
  // Whether --json (ReportOptions() in the table) prints the report of cli/report.h.
  bool json_report = false;
};

// Adds a command to the table; command files call it through ZK_CLI_COMMAND.
void RegisterCommand(Command command);
const std::vector<Command>& Commands();

// Parses argv (after the command name) against the command's options. On a bad command line
// prints the reason to stderr and returns false.
bool ParseArgs(const Command& command, int argc, char** argv, Args& out);
// The help text of one command, made from its table.
std::string CommandHelp(const Command& command);

// Names and paths as the commands print them. Entry names are outside input and paths may
// hold any byte but '/' and NUL, so what could drive a terminal or hide text is escaped: C0
// and C1 controls and DEL as \xNN, bidirectional overrides and isolates and unpaired
// surrogates as \uNNNN, a backslash as \\, and (UTF-8 text only) a byte that is not UTF-8
// as \xNN (in JSON, where a string holds only text, U+FFFD). With json the result is the
// inside of a JSON string: the same characters, '"' and the backslash become JSON escapes
// (\u001b, \"). Everything else is UTF-8 as it is.
std::string Shown(std::u16string_view text, bool json = false);
std::string ShownPath(std::string_view utf8, bool json = false);

// Prints "<program>: <message>" to stderr.
void Error(const std::string& message);
// The program name used in messages and help texts ("zark" unless set).
void SetProgramName(const std::string& name);
const std::string& ProgramName();

struct CommandRegistrar {
  explicit CommandRegistrar(Command (*make)()) { RegisterCommand(make()); }
};

}  // namespace zk::cli

// Defines a function returning the Command and registers it at start-up:
//   ZK_CLI_COMMAND(MakeBuffCommand) { zk::cli::Command c; ...; return c; }
#define ZK_CLI_COMMAND(fn)                                             \
  static zk::cli::Command fn();                                        \
  static const zk::cli::CommandRegistrar fn##_registrar_instance(&fn); \
  static zk::cli::Command fn()
