// zark text encrypt|decrypt [--aes]: a short text from stdin to stdout through the
// protected-text exports (printable symbols) or, with --aes, their hexadecimal variants.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "command.h"
#include "password.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Encrypts or decrypts one short text from standard input to standard output under a password.
// RunText reads the whole input, gets the password, then takes one of four branches by direction
// and --aes; each calls its own library function and writes the result. Input and password are
// held in Secret objects. The two text forms are not interchangeable, so a text made with --aes
// has to be decrypted with it.
constexpr int kExitBadText = kExitWrongPassword;  // wrong password or damaged text
constexpr std::size_t kMaxText = 64u << 20;

bool ReadStdin(Secret& out) {
  uint8_t chunk[8192];
  for (;;) {
    ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Error(std::string("cannot read standard input: ") + std::strerror(errno));
      return false;
    }
    if (got == 0) break;
    out.Append(chunk, static_cast<std::size_t>(got));
    // The limit is checked after the append, so out may pass it by up to one chunk before the
    // input is refused. 64 MiB is 67108864 bytes, which keeps the later cast to int32_t lossless.
    if (out.size() > kMaxText) {
      Error("standard input is too long for zark text (at most 64 MiB)");
      ZkSecureZero(chunk, sizeof chunk);
      return false;
    }
  }
  ZkSecureZero(chunk, sizeof chunk);
  return true;
}

// Repeats write until all n bytes are out, since a pipe may take only part at a time. With n of 0
// it succeeds without a call, so an empty decrypted text is no error.
bool WriteStdout(const void* p, std::size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int RunText(const Args& args) {
  if (args.positional.size() != 1 || (args.positional[0] != "encrypt" && args.positional[0] != "decrypt")) {
    Error("usage: zark text encrypt|decrypt [--aes] < IN > OUT (see 'zark text --help')");
    return kExitUsage;
  }
  const bool encrypt = args.positional[0] == "encrypt";
  const bool aes = args.Has("aes");
  Secret input;
  if (!ReadStdin(input)) return kExitFailure;
  Secret password;
  if (int rc = GetPassword(args, encrypt ? PasswordUse::kEncrypt : PasswordUse::kDecrypt, password);
      rc != kExitOk)
    return rc;
  // The library gets the password as a C string, so the terminating zero has to be added before
  // data() is used.
  password.PushBack(0);
  const char* pw = reinterpret_cast<const char*>(password.data());
  static const uint8_t kNothing = 0;
  const uint8_t* data = input.empty() ? &kNothing : input.data();
  std::size_t n = input.size();
  // Only the length shrinks: abc followed by CR LF goes from 5 to 3. Text to encrypt keeps its
  // line breaks, as they are part of the content.
  if (!encrypt)  // the text may end with a line break
    while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r' || data[n - 1] == ' ')) --n;
  const auto len = static_cast<int32_t>(n);
  bool ok = false;
  if (encrypt && aes) {
    if (n == 0) {
      Error("standard input is empty: there is nothing to encrypt");
      return kExitFailure;
    }
    ZkGlobal text = nullptr;
    int32_t tn = 0;
    // The two functions ending in A signal success with 0, the other two with 1, so the tests
    // cannot be copied between branches.
    if (KvEncryptTextA(pw, data, len, &text, &tn) == 0 && text) {
      const void* p = ZkGlobalLock(text);
      ok = WriteStdout(p, static_cast<std::size_t>(tn)) && WriteStdout("\n", 1);
      ZkGlobalUnlock(text);
    }
    ZkGlobalFree(text);
  } else if (encrypt) {
    char* text = nullptr;
    int32_t tn = 0;
    if (KvEncryptText(pw, data, len, &text, &tn) == 1)
      ok = WriteStdout(text, static_cast<std::size_t>(tn - 1)) && WriteStdout("\n", 1);
    KvFreeBuffer(text);
  } else if (aes) {
    ZkGlobal plain = nullptr;
    int32_t pn = 0;
    if (KvDecryptTextA(pw, reinterpret_cast<const char*>(data), len, &plain, &pn) == 0 && plain) {
      void* p = ZkGlobalLock(plain);
      ok = WriteStdout(p, static_cast<std::size_t>(pn));
      // The plain text is overwritten while the block is still locked, so it does not linger in
      // memory after the free.
      ZkSecureZero(p, static_cast<std::size_t>(pn));
      ZkGlobalUnlock(plain);
    } else {
      ZkGlobalFree(plain);
      Error("cannot decrypt the text: wrong password or damaged text");
      return kExitBadText;
    }
    ZkGlobalFree(plain);
  } else {
    uint8_t* plain = nullptr;
    int32_t pn = 0;
    if (KvDecryptText(pw, reinterpret_cast<const char*>(data), len, &plain, &pn) != 1) {
      Error("cannot decrypt the text: wrong password or damaged text");
      return kExitBadText;
    }
    ok = WriteStdout(plain, static_cast<std::size_t>(pn));
    KvFreeBuffer(plain);
  }
  // After a decryption, false can only mean that writing failed, since a wrong password has
  // already returned kExitBadText.
  if (!ok) {
    Error(encrypt ? "encryption failed" : "cannot write to standard output");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

ZK_CLI_COMMAND(MakeTextCommand) {
  Command c;
  c.name = "text";
  c.usage = "text encrypt|decrypt [options] < IN > OUT";
  c.summary = "protect a short text: standard input to standard output";
  c.details =
      "encrypt writes one line of printable symbols (digits, letters, '-' and '_'), or of\n"
      "hexadecimal digits with --aes (compressed AES buffer encryption); decrypt takes that\n"
      "line (trailing line breaks are ignored). Give --aes to both or to neither.\n\n"
      "exit codes: 0 done, 1 failed, 2 bad command line, 3 no password source,\n"
      "            10 wrong password or damaged text.";
  c.options = {{"aes", 0, "", "use the AES buffer form written as hexadecimal"}};
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  c.run = RunText;
  return c;
}

}  // namespace zk::cli
