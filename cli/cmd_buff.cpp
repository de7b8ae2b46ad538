// zark buff encrypt|decrypt [-z] IN OUT: a whole file (or stdin) through the buffer exports.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "password.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Exit code of this command beyond the shared ones.
constexpr int kExitBadData = kExitWrongPassword;  // decryption failed: wrong password or damaged data

// The most the buffer exports take in one call (their length is a 32-bit count and the
// result needs room for the framing).
constexpr std::size_t kMaxBuffInput = static_cast<std::size_t>(INT32_MAX) - 4096;

// Input bytes, wiped when done (they may be plain text).
struct Input {
  std::vector<uint8_t> bytes;
  ~Input() {
    if (!bytes.empty()) ZkSecureZero(bytes.data(), bytes.size());
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd > 2) close(fd);
  }
};

// An output block of the exports, freed (after wiping its data) when done.
struct Block {
  ZkGlobal handle = nullptr;
  ~Block() {
    if (!handle) return;
    if (void* p = ZkGlobalLock(handle)) ZkSecureZero(p, ZkGlobalSize(handle));
    ZkGlobalFree(handle);
  }
};

bool ReadAll(int fd, const std::string& name, Input& in) {
  uint8_t chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Error("cannot read " + name + ": " + std::strerror(errno));
      ZkSecureZero(chunk, sizeof chunk);
      return false;
    }
    if (got == 0) break;
    if (in.bytes.size() + static_cast<std::size_t>(got) > kMaxBuffInput) {
      Error(name + " is too large for zark buff (at most 2 GiB)");
      ZkSecureZero(chunk, sizeof chunk);
      return false;
    }
    // Grow by copying so that no freed buffer keeps a copy of the data.
    if (in.bytes.size() + static_cast<std::size_t>(got) > in.bytes.capacity()) {
      std::vector<uint8_t> grown;
      grown.reserve(
          std::max<std::size_t>(in.bytes.capacity() * 2, in.bytes.size() + static_cast<std::size_t>(got)));
      grown.assign(in.bytes.begin(), in.bytes.end());
      if (!in.bytes.empty()) ZkSecureZero(in.bytes.data(), in.bytes.size());
      in.bytes.swap(grown);
    }
    in.bytes.insert(in.bytes.end(), chunk, chunk + got);
  }
  ZkSecureZero(chunk, sizeof chunk);
  return true;
}

bool WriteAllBytes(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writes the result to stdout, or to a temporary file beside out_path that then replaces it,
// so that a failure never leaves a half-written output.
bool WriteOutput(const std::string& out_path, const uint8_t* p, std::size_t n) {
  if (out_path == "-") {
    if (!WriteAllBytes(STDOUT_FILENO, p, n)) {
      Error(std::string("cannot write to standard output: ") + std::strerror(errno));
      return false;
    }
    return true;
  }
  std::string tmp = out_path + ".zark-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    Error("cannot write " + out_path + ": " + std::strerror(errno));
    return false;
  }
  // The new file gets the mode of the file it replaces, or the usual mode of a new file.
  struct stat st;
  mode_t mode;
  if (stat(out_path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = WriteAllBytes(fd, p, n) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(tmp.c_str(), out_path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    Error("cannot write " + out_path + ": " + std::strerror(saved));
  }
  return ok;
}

int RunBuff(const Args& args) {
  if (args.positional.size() != 3 || (args.positional[0] != "encrypt" && args.positional[0] != "decrypt")) {
    Error("usage: zark buff encrypt|decrypt [-z] IN OUT (see 'zark buff --help')");
    return kExitUsage;
  }
  const bool encrypt = args.positional[0] == "encrypt";
  const std::string& in_path = args.positional[1];
  const std::string& out_path = args.positional[2];
  const int32_t compress = args.Has("compress") ? 1 : 0;

  Fd in_fd;
  const std::string in_name = in_path == "-" ? "standard input" : in_path;
  if (in_path == "-") {
    in_fd.fd = STDIN_FILENO;
  } else {
    in_fd.fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in_fd.fd >= 0 && fstat(in_fd.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      Error("cannot read " + in_path + ": it is a folder");
      return kExitFailure;
    }
    if (in_fd.fd < 0) {
      Error("cannot read " + in_path + ": " + std::strerror(errno));
      return kExitFailure;
    }
  }

  Secret password;
  int rc = GetPassword(args, encrypt ? PasswordUse::kEncrypt : PasswordUse::kDecrypt, password);
  if (rc != kExitOk) return rc;

  Input input;
  if (!ReadAll(in_fd.fd, in_name, input)) return kExitFailure;

  // Decryption gives up on results shorter than 2 bytes (and packed blocks of nothing), so
  // such inputs would encrypt to something that can never be restored: refuse them here.
  if (encrypt && input.bytes.empty()) {
    Error(in_name + " is empty: there is nothing to encrypt");
    return kExitFailure;
  }
  if (encrypt && input.bytes.size() < 2 && !compress) {
    Error(in_name + " is 1 byte long; a buffer that short can only be restored when encrypted with -z");
    return kExitFailure;
  }

  ZkPasswordSpan span{password.data(), static_cast<int32_t>(password.size())};
  Block out;
  int32_t length = static_cast<int32_t>(input.bytes.size());
  static const uint8_t kNothing = 0;
  const uint8_t* data = input.bytes.empty() ? &kNothing : input.bytes.data();
  int32_t result = encrypt ? cfBuffEncrypt(&span, data, &out.handle, &length, compress)
                           : cfBuffDecrypt(&span, data, &out.handle, &length, compress);
  password.Clear();
  if (result != 0) {
    if (encrypt)
      Error("encryption failed");
    else
      Error("cannot decrypt " + in_name + ": wrong password or damaged data");
    return encrypt ? kExitFailure : kExitBadData;
  }
  void* bytes = ZkGlobalLock(out.handle);
  if (!bytes || length < 0 || static_cast<std::size_t>(length) > ZkGlobalSize(out.handle)) {
    if (bytes) ZkGlobalUnlock(out.handle);
    Error("the library returned no usable result");
    return kExitFailure;
  }
  bool written = WriteOutput(out_path, static_cast<const uint8_t*>(bytes), static_cast<std::size_t>(length));
  ZkGlobalUnlock(out.handle);
  return written ? kExitOk : kExitFailure;
}

}  // namespace

ZK_CLI_COMMAND(MakeBuffCommand) {
  Command c;
  c.name = "buff";
  c.usage = "buff encrypt|decrypt [options] IN OUT";
  c.summary = "encrypt or decrypt one file as a single buffer (IN or OUT '-': stdin/stdout)";
  c.details =
      "The whole input is read into memory (at most 2 GiB). The output carries no header:\n"
      "decrypt it with the same password and the same -z choice. Without -z a wrong password\n"
      "is not always noticed. Empty inputs, and 1-byte inputs without -z, are refused: they\n"
      "could not be restored. OUT is replaced only once the result is complete.\n\n"
      "exit codes: 0 done, 1 failed (unreadable input, unwritable output, bad password\n"
      "            source), 2 bad command line, 3 no password source and no terminal,\n"
      "            10 decryption failed: wrong password or damaged data.";
  c.options = {{"compress", 'z', "", "compress before encrypting (give it again to decrypt)"}};
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  c.run = RunBuff;
  return c;
}

}  // namespace zk::cli
