// The command table, option parsing and help texts shared by the zark command and the
// self-decrypting stub.
#include <cstdio>
#include <string>

#include "command.h"

namespace zk::cli {

std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

void RegisterCommand(Command command) { Table().push_back(std::move(command)); }
const std::vector<Command>& Commands() { return Table(); }

namespace {
std::string g_program = "zark";
}  // namespace

void SetProgramName(const std::string& name) { g_program = name; }
const std::string& ProgramName() { return g_program; }

void Error(const std::string& message) { std::fprintf(stderr, "%s: %s\n", g_program.c_str(), message.c_str()); }

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

namespace {

// "zark NAME --help", or "PROGRAM --help" for a program with one command.
std::string HelpCommand(const Command& command) {
  return g_program + (command.name.empty() ? "" : " " + command.name) + " --help";
}

const OptionSpec* FindLong(const Command& c, const std::string& name) {
  for (const auto& o : c.options)
    if (o.name == name) return &o;
  return nullptr;
}

const OptionSpec* FindShort(const Command& c, char name) {
  for (const auto& o : c.options)
    if (o.short_name && o.short_name == name) return &o;
  return nullptr;
}

}  // namespace

bool ParseArgs(const Command& command, int argc, char** argv, Args& out) {
  bool only_positional = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (only_positional || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);  // "-" alone is a positional (stdin/stdout)
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::string value;
    bool has_inline = false;
    if (a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_inline = true;
      }
      option = FindLong(command, name);
      if (!option) {
        Error("unknown option --" + name + " (see '" + HelpCommand(command) + "')");
        return false;
      }
    } else {
      if (a.size() != 2) {
        Error("unknown option " + a + " (short options cannot be grouped)");
        return false;
      }
      option = FindShort(command, a[1]);
      if (!option) {
        Error("unknown option " + a + " (see '" + HelpCommand(command) + "')");
        return false;
      }
    }
    if (option->value.empty()) {
      if (has_inline) {
        Error("option --" + option->name + " takes no value");
        return false;
      }
      out.options[option->name].push_back("1");
      continue;
    }
    if (!has_inline) {
      if (i + 1 >= argc) {
        Error("option --" + option->name + " needs " + option->value);
        return false;
      }
      value = argv[++i];
    }
    out.options[option->name].push_back(value);
  }
  return true;
}

std::string CommandHelp(const Command& command) {
  std::string s = "usage: " + g_program + " " + command.usage + "\n\n" + command.summary + "\n";
  if (!command.options.empty()) {
    s += "\noptions:\n";
    for (const auto& o : command.options) {
      std::string left = "  ";
      left += o.short_name ? std::string("-") + o.short_name + ", " : "    ";
      left += "--" + o.name;
      if (!o.value.empty()) left += " " + o.value;
      if (left.size() < 30)
        left.resize(30, ' ');
      else
        left += "\n" + std::string(30, ' ');
      s += left + o.help + "\n";
    }
    s += "  -h, --help                  show this help\n";
  }
  if (!command.details.empty()) s += "\n" + command.details + "\n";
  return s;
}

}  // namespace zk::cli
