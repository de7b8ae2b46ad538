// Where a command's password comes from: --password-file, --password-fd or the terminal.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "password.h"
#include "zark/zark.h"

namespace zk::cli {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

constexpr int kPromptAttempts = 3;

// Asks at the terminal: once for decrypting, twice (and again on a mismatch) for encrypting.
int PromptPassword(PasswordUse use, Secret& raw) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    Error("no password: there is no terminal to ask at; use --password-file FILE or --password-fd N");
    return kExitNoPassword;
  }
  FdCloser closer{tty};
  std::string error;
  for (int attempt = 0; attempt < kPromptAttempts; ++attempt) {
    if (!PromptLine(tty, "Password: ", raw, error)) {
      Error("cannot read the password: " + error);
      return kExitFailure;
    }
    if (raw.empty()) {
      WriteAll(tty, "An empty password is not allowed.\n");
      continue;
    }
    if (use == PasswordUse::kDecrypt) return kExitOk;
    Secret again;
    if (!PromptLine(tty, "Repeat password: ", again, error)) {
      Error("cannot read the password: " + error);
      raw.Clear();
      return kExitFailure;
    }
    if (again == raw) return kExitOk;
    raw.Clear();
    WriteAll(tty, "The passwords do not match.\n");
  }
  raw.Clear();
  Error("no password was agreed on after " + std::to_string(kPromptAttempts) + " attempts");
  return kExitFailure;
}

// Reads the first line of a named file or an inherited descriptor.
int ReadSourcePassword(const Args& args, Secret& raw) {
  std::string error, what;
  bool ok = false;
  if (args.Has("password-file")) {
    const std::string path = args.Get("password-file");
    what = path;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Error("cannot open the password file " + path + ": " + std::strerror(errno));
      return kExitFailure;
    }
    FdCloser closer{fd};
    ok = ReadFirstLine(fd, raw, error);
  } else {
    const std::string text = args.Get("password-fd");
    what = "file descriptor " + text;
    char* end = nullptr;
    errno = 0;
    long fd = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno || *end || fd < 0 || fd > 1 << 20) {
      Error("--password-fd needs a file descriptor number, not '" + text + "'");
      return kExitUsage;
    }
    if (fcntl(static_cast<int>(fd), F_GETFD) < 0) {
      Error("--password-fd " + text + ": not an open file descriptor");
      return kExitFailure;
    }
    ok = ReadFirstLine(static_cast<int>(fd), raw, error);
  }
  if (!ok) {
    Error("cannot read the password from " + what + ": " + error);
    return kExitFailure;
  }
  if (raw.empty()) {
    Error("the password from " + what + " is empty; an empty password is not allowed");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int GetPassword(const Args& args, PasswordUse use, Secret& out) {
  out.Clear();
  // From here on the process holds a password: a crash must not write it into a core file.
  // Best effort: a system that refuses still gets the password wiped as before.
  (void)ZkDisableCoreDumps();
  if (args.Has("password-file") && args.Has("password-fd")) {
    Error("give only one of --password-file and --password-fd");
    return kExitUsage;
  }
  std::string error;
  auto codepage = AnsiCodepage(error);
  if (!codepage) {
    Error(error);
    return kExitFailure;
  }
  Secret raw;
  int rc = (args.Has("password-file") || args.Has("password-fd")) ? ReadSourcePassword(args, raw)
                                                                  : PromptPassword(use, raw);
  if (rc != kExitOk) return rc;
  if (!ConvertPassword(raw, InputCharset(), *codepage, out, error)) {
    Error(error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace zk::cli
