// Manual pages and shell completions made from the command table, so that they say what
// --help says. The build runs `zark --manual DIR`; neither is a command users need.
#pragma once

#include <string>

namespace zk::cli {

// Writes zark.1 and zark-COMMAND.1 for every command, and the completions zark.bash and
// _zark (zsh), into folder. Returns an exit code after saying what failed.
int WriteManual(const std::string& folder, const std::string& version);

}  // namespace zk::cli
