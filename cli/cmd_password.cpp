// zark password set|verify and zark hint set|get: the machine-wide password check and hint
// kept by the value service (started on demand).
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "password.h"
#include "service_launcher.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

constexpr int kExitMismatch = kExitWrongPassword;  // the password does not match / the hint is not for it
constexpr int kExitNothing = kExitNotFound;        // nothing stored (or the stored value cannot be read)

// Reports the failure itself, so a caller only has to return its exit code.
bool StartService() {
  std::string error;
  if (EnsureServiceRunning(&error)) return true;
  Error("no value service: " + error);
  return false;
}

// The ANSI bytes of a stored hint in the terminal's encoding (read by the engine's own
// conversion, then written in the terminal's charset).
bool FromCodepage(const std::string& in, int codepage, std::string& out) {
  const auto length = static_cast<int32_t>(in.size());
  // The first call has no output buffer and just gives the number of UTF-16 units; the second
  // fills a buffer with one unit to spare, which the resize then cuts off. A negative count means
  // the text could not be converted.
  const int32_t units = ZkCodePageToUtf16(in.data(), length, codepage, nullptr, 0);
  if (units < 0) return false;
  std::u16string wide(static_cast<std::size_t>(units) + 1, u'\0');
  ZkCodePageToUtf16(in.data(), length, codepage, wide.data(), units + 1);
  wide.resize(static_cast<std::size_t>(units));
  iconv_t cd = iconv_open(InputCharset().c_str(), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Room for 4 bytes per unit and 8 more: 3 units get 20 bytes. iconv counts room down as it
  // writes, so with 17 left the final resize keeps 20 - 17 = 3 bytes.
  out.assign(wide.size() * 4 + 8, '\0');
  char* src = reinterpret_cast<char*>(wide.data());
  std::size_t left = wide.size() * sizeof(char16_t);
  char* dst = out.data();
  std::size_t room = out.size();
  // iconv can give -1 for a character the terminal's charset lacks. The descriptor is closed
  // whatever the result, and on false RunHint prints the stored bytes unchanged.
  const bool ok = iconv(cd, &src, &left, &dst, &room) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  out.resize(out.size() - room);
  return ok;
}

int RunPassword(const Args& args) {
  if (args.positional.size() != 1 || (args.positional[0] != "set" && args.positional[0] != "verify")) {
    Error("usage: zark password set|verify (see 'zark password --help')");
    return kExitUsage;
  }
  const bool set = args.positional[0] == "set";
  Secret password;
  // Setting asks for the password as for encryption, verifying as for decryption. It is read
  // before the service is started, so a run that gets no password starts nothing.
  if (int rc = GetPassword(args, set ? PasswordUse::kEncrypt : PasswordUse::kDecrypt, password);
      rc != kExitOk)
    return rc;
  // The terminator goes in before data() is taken below, as adding a byte could move the buffer.
  password.PushBack(0);
  if (!StartService()) return kExitFailure;
  const char* pw = reinterpret_cast<const char*>(password.data());
  if (set) {
    if (KvSetPassword(pw) != 1) {
      Error("the service did not store the password check");
      return kExitFailure;
    }
    return kExitOk;
  }
  // Any result other than the two named ones is reported as nothing stored and ends in
  // kExitNothing.
  switch (KvVerifyPassword(pw)) {
    case ZK_KV_OK:
      std::puts("the password matches");
      return kExitOk;
    case ZK_KV_FAILED:
      Error("the password does not match");
      return kExitMismatch;
    default:
      Error("no stored password check");
      return kExitNothing;
  }
}

int RunHint(const Args& args) {
  if (args.positional.size() != 1 || (args.positional[0] != "set" && args.positional[0] != "get")) {
    Error("usage: zark hint set|get (see 'zark hint --help')");
    return kExitUsage;
  }
  const bool set = args.positional[0] == "set";
  std::string error;
  // Both directions need the code page: set converts the typed hint into it, get converts the
  // stored bytes back from it.
  auto codepage = AnsiCodepage(error);
  if (!codepage) {
    Error(error);
    return kExitFailure;
  }
  Secret typed, hint;
  // --clear counts for set alone; with get it is ignored. When it holds, neither a hint nor a
  // password is read and KvSetHint gets two null pointers.
  const bool clear = set && args.Has("clear");
  if (set && !clear) {
    // The hint is the first line of standard input, converted like a password.
    if (!ReadFirstLine(STDIN_FILENO, typed, error)) {
      Error(error);
      return kExitFailure;
    }
    if (!ConvertPassword(typed, InputCharset(), *codepage, hint, error, SecretKind::kHint)) {
      Error(error);
      return kExitFailure;
    }
    // The limit is on converted bytes, not characters. 239 bytes and the terminator make 240, the
    // size of the buffer that 'get' reads a hint back into.
    if (hint.size() > 239) {
      Error("the hint is longer than 239 bytes");
      return kExitUsage;
    }
    hint.PushBack(0);
  }
  Secret password;
  if (!clear) {
    if (int rc = GetPassword(args, PasswordUse::kDecrypt, password); rc != kExitOk) return rc;
    password.PushBack(0);
  }
  if (!StartService()) return kExitFailure;
  const char* pw = clear ? nullptr : reinterpret_cast<const char*>(password.data());
  if (set) {
    if (KvSetHint(pw, clear ? nullptr : reinterpret_cast<const char*>(hint.data())) != 1) {
      Error("the service did not store the hint");
      return kExitFailure;
    }
    return kExitOk;
  }
  // Zeroed first, so stored is an empty string if KvGetHint writes nothing.
  char stored[240] = {};
  switch (KvGetHint(pw, stored)) {
    case ZK_KV_OK: {
      std::string shown;
      if (!FromCodepage(stored, *codepage, shown)) shown = stored;
      std::printf("%s\n", shown.c_str());
      return kExitOk;
    }
    case ZK_KV_FAILED:
      Error("the hint is not stored under this password");
      return kExitMismatch;
    default:
      Error("no stored hint");
      return kExitNothing;
  }
}

}  // namespace

ZK_CLI_COMMAND(MakePasswordCommand) {
  Command c;
  c.name = "password";
  c.usage = "password set|verify [options]";
  c.summary = "store the machine-wide password check, or test a password against it";
  c.details =
      "The check is kept by the value service (started when none answers), encrypted with\n"
      "the password's own key.\n\n"
      "exit codes: 0 stored / matches, 1 failed, 2 bad command line, 3 no password source,\n"
      "            10 does not match, 19 nothing stored.";
  c.options = PasswordOptions();
  c.run = RunPassword;
  return c;
}

ZK_CLI_COMMAND(MakeHintCommand) {
  Command c;
  c.name = "hint";
  c.usage = "hint set|get [options]";
  c.summary = "store the password hint (first line of stdin), or show it";
  c.details =
      "The hint (at most 239 bytes in the ANSI code page) is stored encrypted under the\n"
      "password; 'hint get' shows it only for that password. 'hint set --clear' removes it.\n\n"
      "exit codes: 0 done, 1 failed, 2 bad command line, 3 no password source,\n"
      "            10 not stored under this password, 19 no hint stored.";
  c.options = {{"clear", 0, "", "remove the stored hint (no password needed)"}};
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  c.run = RunHint;
  return c;
}

}  // namespace zk::cli
