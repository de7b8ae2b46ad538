// The self-decrypting stub: run as the program a build made, it reads its own trailer, takes
// the container (or protected file) from inside itself, asks for the password and restores
// the files into the current folder or --out DIR with the engine it is linked with.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../cli/command.h"
#include "../cli/password.h"
#include "../cli/terminal_host.h"
#include "resource_area.h"
#include "restore.h"
#include "self_image.h"
#include "selfextract/sfx_format.h"

namespace zk::cli {

// The pieces of the zark command that the stub shares call these two.
void Error(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

}  // namespace zk::cli

namespace {

using zk::cli::Args;
using zk::cli::OptionSpec;

std::vector<OptionSpec> Options() {
  std::vector<OptionSpec> o = {
      {"out", 'o', "DIR", "restore into DIR (default: the current folder)"},
      {"license", 0, "", "show the licence that came with this program and exit"},
      {"help", 'h', "", "show this help and exit"},
  };
  for (auto& p : zk::cli::PasswordOptions()) o.push_back(p);
  for (auto& h : zk::cli::TerminalHostOptions()) o.push_back(h);
  return o;
}

void Usage(const char* program, const std::vector<OptionSpec>& options) {
  std::printf("Usage: %s [options]\n\nRestores the encrypted files inside this program.\n\nOptions:\n",
              program);
  for (const auto& o : options) {
    std::string left = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
    left += "--" + o.name + (o.value.empty() ? "" : " " + o.value);
    std::printf("  %-28s %s\n", left.c_str(), o.help.c_str());
  }
  std::printf(
      "\nExit codes: 0 restored, 1 failed, 2 bad command line, 3 no password source, 4 cancelled,\n"
      "10 this program file is damaged, 11 wrong password, 12 no attempts left.\n");
}

// A small parser over the option table: --name VALUE, --name=VALUE, -x VALUE, flags.
bool Parse(int argc, char** argv, const std::vector<OptionSpec>& options, Args& out) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const OptionSpec* spec = nullptr;
    std::string value;
    bool has_value = false;
    if (a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_value = true;
      }
      for (const auto& o : options)
        if (o.name == name) spec = &o;
    } else if (a.size() == 2 && a[0] == '-') {
      for (const auto& o : options)
        if (o.short_name == a[1]) spec = &o;
    } else {
      zk::cli::Error("unexpected argument '" + a + "'");
      return false;
    }
    if (!spec) {
      zk::cli::Error("unknown option '" + a + "'");
      return false;
    }
    if (spec->value.empty()) {
      if (has_value) {
        zk::cli::Error("--" + spec->name + " takes no value");
        return false;
      }
      out.options[spec->name].push_back("1");
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        zk::cli::Error("--" + spec->name + " needs " + spec->value);
        return false;
      }
      value = argv[++i];
    }
    out.options[spec->name].push_back(value);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = Options();
  Args args;
  if (!Parse(argc, argv, options, args)) return zk::cli::kExitUsage;
  if (args.Has("help")) {
    Usage(argv[0], options);
    return zk::cli::kExitOk;
  }

  std::string error;
  auto image = zk::stub::OpenSelfImage(error);
  if (!image) {
    zk::cli::Error(error);
    return zk::stub::kExitDamaged;
  }
  if (args.Has("license")) {
    std::string text = image->CompanionText();
    if (text.empty()) text = "No licence text came with this program.\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return zk::cli::kExitOk;
  }

  const auto texts = zk::sfx::ReadPersonalTexts(zk::stub::ResourceAreaBytes());
  if (!texts.first.empty()) std::printf("%s\n", zk::cli::Utf8(texts.first).c_str());
  std::fflush(stdout);

  if (!zk::cli::InstallTerminalHost(args)) return zk::cli::kExitUsage;
  zk::cli::Secret password;
  if (int rc = zk::cli::GetPassword(args, zk::cli::PasswordUse::kDecrypt, password); rc != zk::cli::kExitOk)
    return rc;

  int rc = zk::stub::Restore(*image, args.Get("out", "."), password, !args.Has("no-progress"));
  if (rc == zk::cli::kExitOk && !texts.second.empty())
    std::printf("%s\n", zk::cli::Utf8(texts.second).c_str());
  return rc;
}
