// The self-decrypting stub: run as the program a build made, it reads its own trailer, takes
// the container (or protected file) from inside itself, asks for the password and restores
// the files into the current folder or --out DIR with the engine it is linked with.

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

namespace {

using zk::cli::Args;
using zk::cli::OptionSpec;

// The one list serves both the parser and the help text, so an option added here appears in both.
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
    // Four spaces stand in for a missing short name, as wide as "-o, ", so the long names line up:
    // "-o, --out DIR" above "    --license".
    std::string left = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
    left += "--" + o.name + (o.value.empty() ? "" : " " + o.value);
    std::printf("  %-28s %s\n", left.c_str(), o.help.c_str());
  }
  // The eleven codes are passed in the order of the eleven lines above them; a new line needs its
  // code at the same position.
  std::printf(
      "\nExit codes:\n"
      "  %2d  restored\n"
      "  %2d  failed (the message says why)\n"
      "  %2d  bad command line\n"
      "  %2d  no terminal and no password source\n"
      "  %2d  cancelled; files already restored stay\n"
      "  %2d  wrong password (the attempts left are told)\n"
      "  %2d  no attempts left\n"
      "  %2d  the disk is full\n"
      "  %2d  stopped at an existing file that was not to be replaced\n"
      "  %2d  this program file is damaged\n"
      "  %2d  the destination folder does not exist\n",
      zk::cli::kExitOk, zk::cli::kExitFailure, zk::cli::kExitUsage, zk::cli::kExitNoPassword,
      zk::cli::kExitCancelled, zk::cli::kExitWrongPassword, zk::cli::kExitNoAttempts, zk::cli::kExitDiskFull,
      zk::cli::kExitNotOverwritten, zk::cli::kExitDamaged, zk::cli::kExitNotFound);
}

}  // namespace

// Runs from the cheapest answer to the costliest: help needs no readable image, the licence needs
// the image but no password, and only a restore installs the terminal host and asks for the
// password. Each step that fails ends the program with its own exit code, and the result of
// Restore becomes the exit code of a full run.
int main(int argc, char** argv) {
  // Messages name the program as the user started it.
  const char* slash = std::strrchr(argv[0], '/');
  zk::cli::SetProgramName(slash ? slash + 1 : argv[0]);
  const auto options = Options();
  zk::cli::Command command;
  command.options = options;
  Args args;
  // The program name is skipped, so args holds only what the user typed after it.
  if (!zk::cli::ParseArgs(command, argc - 1, argv + 1, args)) return zk::cli::kExitUsage;
  if (!args.positional.empty()) {
    zk::cli::Error("unexpected argument '" + args.positional[0] + "'");
    return zk::cli::kExitUsage;
  }
  if (args.Has("help")) {
    Usage(argv[0], options);
    return zk::cli::kExitOk;
  }

  std::string error;
  auto image = zk::stub::OpenSelfImage(error);
  if (!image) {
    zk::cli::Error(error);
    return zk::cli::kExitDamaged;
  }
  if (args.Has("license")) {
    std::string text = image->CompanionText();
    if (text.empty()) text = "No licence text came with this program.\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return zk::cli::kExitOk;
  }

  // The first text is shown before the password is asked for, the second only after a successful
  // restore; an empty text prints nothing, not even a blank line.
  const auto texts = zk::sfx::ReadPersonalTexts(zk::stub::ResourceAreaBytes());
  if (!texts.first.empty()) std::printf("%s\n", zk::cli::Utf8(texts.first).c_str());
  // Pushes the first text out now, since buffered output could otherwise appear after the password
  // prompt.
  std::fflush(stdout);

  if (!zk::cli::InstallTerminalHost(args)) return zk::cli::kExitUsage;
  zk::cli::Secret password;
  if (int rc = zk::cli::GetPassword(args, zk::cli::PasswordUse::kDecrypt, password); rc != zk::cli::kExitOk)
    return rc;

  // Without --out the files go to ".", which Restore resolves to an absolute path before using it.
  // The image must stay alive through this call, as the container is read from its descriptor.
  int rc = zk::stub::Restore(*image, args.Get("out", "."), password, !args.Has("no-progress"));
  if (rc == zk::cli::kExitOk && !texts.second.empty())
    std::printf("%s\n", zk::cli::Utf8(texts.second).c_str());
  return rc;
}
