// --json for the commands that report results: every item a command made, restored, kept,
// left out, deleted or wiped, and the exit reason, as one JSON object on stdout when the
// command ends:
//   {"command":"decrypt","exit_code":0,"exit_reason":"ok",
//    "items":[{"action":"restored","path":"/home/u/out/photos"}]}
// Without --json the same calls print the human lines they stand for.
#pragma once

#include <string>
#include <string_view>

#include "command.h"

namespace zk::cli {

// The --json option, for the option table of a command with `json_report` set.
OptionSpec ReportOption();

// Starts the report of one command run; `json` from its --json flag.
void StartReport(std::string_view command, bool json);
// Whether the run reports as JSON (the command then prints nothing else on stdout).
bool JsonReport();
// One item: `action` ("made", "restored", "kept", "left-out", "deleted", "wiped", ...) and the
// path (UTF-8 as the command has it); `detail` adds a short text ("partly overwritten: ...").
// Without --json, prints `human` on stdout when it is not empty.
void ReportItem(std::string_view action, std::string_view path, std::string_view detail = {},
                std::string_view human = {});
// Ends the run: with --json prints the object; returns `exit_code` unchanged.
int EndReport(int exit_code);

// The JSON text of a report, for tests.
std::string ReportJson(int exit_code);

}  // namespace zk::cli
