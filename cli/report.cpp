/*
 * Collects the results of one command run in a single shared report and renders them as JSON text
 * when the run ends. StartReport replaces the whole report, so it must come before the first
 * ReportItem, which prints or stores depending on the mode set there. EndReport renders whatever
 * was stored.
 */
#include "report.h"

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"

namespace zk::cli {
namespace {

struct Item {
  std::string action, path, detail;
};

struct Report {
  std::string command;
  bool json = false;
  std::vector<Item> items;
};

Report g_report;

// Adds only the surrounding quotes; any escaping inside the text is left to ShownPath.
std::string Quoted(std::string_view s) { return "\"" + ShownPath(s, true) + "\""; }

}  // namespace

OptionSpec ReportOption() {
  return {"json", 0, "", "print what was done as one JSON object on stdout (see zark --help)"};
}

void StartReport(std::string_view command, bool json) { g_report = Report{std::string(command), json, {}}; }

bool JsonReport() { return g_report.json; }

void ReportItem(std::string_view action, std::string_view path, std::string_view detail,
                std::string_view human) {
  if (!g_report.json) {
    // The precision bounds the output because a string_view need not end in a null byte.
    if (!human.empty()) std::printf("%.*s\n", static_cast<int>(human.size()), human.data());
    return;
  }
  // Stored as owned copies, since the caller's views may be gone by EndReport.
  g_report.items.push_back({std::string(action), std::string(path), std::string(detail)});
}

std::string ReportJson(int exit_code) {
  std::string out = "{\"command\":" + Quoted(g_report.command) +
                    ",\"exit_code\":" + std::to_string(exit_code) +
                    ",\"exit_reason\":" + Quoted(ExitCodeName(exit_code)) + ",\"items\":[";
  bool first = true;
  for (const Item& i : g_report.items) {
    out += first ? "" : ",";
    first = false;
    out += "{\"action\":" + Quoted(i.action) + ",\"path\":" + Quoted(i.path);
    if (!i.detail.empty()) out += ",\"detail\":" + Quoted(i.detail);
    out += "}";
  }
  return out + "]}";
}

int EndReport(int exit_code) {
  if (g_report.json) {
    std::fflush(stdout);
    std::printf("%s\n", ReportJson(exit_code).c_str());
  }
  return exit_code;
}

}  // namespace zk::cli
