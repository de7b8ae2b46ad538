// The zark command's host of the engine's windows: a one-line progress bar on stderr (only
// when stderr is a terminal), questions asked on the terminal, message boxes printed to
// stderr, and Ctrl-C turned into the engine's cancel request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "zark/zark.h"

namespace zk::cli {

// The options every command that runs a job takes: --yes, --overwrite=ask|all|never and
// --no-progress. Append them to the command's option table.
std::vector<OptionSpec> TerminalHostOptions();

// Registers the terminal host with the engine, configured from those options, and installs
// the Ctrl-C handler. Returns false (after printing why) when --overwrite has a bad value.
bool InstallTerminalHost(const Args& args);

// The terminal host's record as InstallTerminalHost registered it, for commands that add
// callbacks of their own (the listing's) and register the result again.
ZkHostCallbacks TerminalHostCallbacks();

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::u16string_view text);

}  // namespace zk::cli
