// zark: the command-line front end. `zark COMMAND [OPTIONS] ARGS...`; every command is a
// file of its own that registers itself in the command table.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "command.h"

#ifndef ZK_VERSION
#define ZK_VERSION "0"
#endif

namespace zk::cli {

std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

void RegisterCommand(Command command) { Table().push_back(std::move(command)); }
const std::vector<Command>& Commands() { return Table(); }

void Error(const std::string& message) { std::fprintf(stderr, "zark: %s\n", message.c_str()); }

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

static const OptionSpec* FindLong(const Command& c, const std::string& name) {
  for (const auto& o : c.options)
    if (o.name == name) return &o;
  return nullptr;
}

static const OptionSpec* FindShort(const Command& c, char name) {
  for (const auto& o : c.options)
    if (o.short_name && o.short_name == name) return &o;
  return nullptr;
}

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
    const OptionSpec* spec = nullptr;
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
      spec = FindLong(command, name);
      if (!spec) {
        Error("unknown option --" + name + " (see 'zark " + command.name + " --help')");
        return false;
      }
    } else {
      if (a.size() != 2) {
        Error("unknown option " + a + " (short options cannot be grouped)");
        return false;
      }
      spec = FindShort(command, a[1]);
      if (!spec) {
        Error("unknown option " + a + " (see 'zark " + command.name + " --help')");
        return false;
      }
    }
    if (spec->value.empty()) {
      if (has_inline) {
        Error("option --" + spec->name + " takes no value");
        return false;
      }
      out.options[spec->name].push_back("1");
      continue;
    }
    if (!has_inline) {
      if (i + 1 >= argc) {
        Error("option --" + spec->name + " needs " + spec->value);
        return false;
      }
      value = argv[++i];
    }
    out.options[spec->name].push_back(value);
  }
  return true;
}

std::string CommandHelp(const Command& command) {
  std::string s = "usage: zark " + command.usage + "\n\n" + command.summary + "\n";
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
      "exit codes: 0 done, 1 failed, 2 bad command line, 3 no password source,\n"
      "            4 cancelled, 5 some items failed; commands list their own codes.\n");
}

}  // namespace zk::cli

int main(int argc, char** argv) {
  using namespace zk::cli;
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    PrintMainHelp();
    return argc < 2 ? kExitUsage : kExitOk;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("zark %s\n", ZK_VERSION);
    return kExitOk;
  }
  for (const auto& c : Commands()) {
    if (c.name != argv[1]) continue;
    for (int i = 2; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--")) break;
      if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
        std::fputs(CommandHelp(c).c_str(), stdout);
        return kExitOk;
      }
    }
    Args args;
    if (!ParseArgs(c, argc - 2, argv + 2, args)) return kExitUsage;
    try {
      return c.run(args);
    } catch (const std::exception& e) {
      Error(e.what());
      return kExitFailure;
    }
  }
  Error(std::string("unknown command '") + argv[1] + "' (see 'zark --help')");
  return kExitUsage;
}
