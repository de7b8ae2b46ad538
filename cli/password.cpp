#include "password.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "zark/zark.h"

namespace zk::cli {

// ---- Secret ------------------------------------------------------------------------------

Secret::Secret(Secret&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Clear();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

void Secret::Resize(std::size_t n) {
  if (n > capacity_) {
    std::size_t cap = capacity_ ? capacity_ : 64;
    while (cap < n) cap *= 2;
    auto* grown = static_cast<uint8_t*>(std::calloc(cap, 1));
    if (!grown) throw std::bad_alloc();
    if (size_) std::memcpy(grown, data_, size_);
    if (data_) {
      ZkSecureZero(data_, capacity_);
      std::free(data_);
    }
    data_ = grown;
    capacity_ = cap;
  }
  if (n < size_) ZkSecureZero(data_ + n, size_ - n);
  size_ = n;
}

void Secret::Append(const void* bytes, std::size_t n) {
  std::size_t at = size_;
  Resize(size_ + n);
  if (n) std::memcpy(data_ + at, bytes, n);
}

void Secret::Shrink(std::size_t n) { Resize(n >= size_ ? 0 : size_ - n); }

void Secret::Clear() {
  if (data_) {
    ZkSecureZero(data_, capacity_);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool Secret::operator==(const Secret& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

// ---- Sources -----------------------------------------------------------------------------

std::vector<OptionSpec> PasswordOptions() {
  return {
      {"password-file", 0, "FILE", "read the password from the first line of FILE"},
      {"password-fd", 0, "N", "read the password from the first line of file descriptor N"},
  };
}

bool ReadFirstLine(int fd, Secret& out, std::string& error) {
  out.Clear();
  for (;;) {
    uint8_t c = 0;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      out.Clear();
      return false;
    }
    if (got == 0 || c == '\n') break;
    if (out.size() >= kMaxPasswordLine) {
      error = "the password line is longer than " + std::to_string(kMaxPasswordLine) + " bytes";
      out.Clear();
      return false;
    }
    out.PushBack(c);
  }
  if (!out.empty() && out.data()[out.size() - 1] == '\r') out.Shrink(1);
  return true;
}

// ---- Code pages --------------------------------------------------------------------------

std::string CodepageCharset(int codepage) {
  switch (codepage) {
    case 65001:
      return "UTF-8";
    default:
      return "CP" + std::to_string(codepage);
  }
}

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return IconvHandle(cd);
}

// Runs one whole conversion; false on any invalid or unconvertible input.
bool Convert(void* cd_ptr, const Secret& in, Secret& out) {
  auto cd = static_cast<iconv_t>(cd_ptr);
  out.Resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  std::size_t src_left = in.size();
  char* dst = reinterpret_cast<char*>(out.data());
  std::size_t dst_left = out.size();
  bool ok = in.empty() || iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1);
  ok = ok && src_left == 0 && iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<std::size_t>(-1);
  out.Resize(ok ? out.size() - dst_left : 0);
  return ok;
}

}  // namespace

std::optional<int> AnsiCodepage(std::string& error) {
  // The engine's own reading of the setting, so that both always agree on the code page.
  char message[512] = "";
  const int32_t cp = ZkAnsiCodePage(message, sizeof message);
  if (cp <= 0) {
    error = message[0] ? message : "ansi-codepage is not a code page number";
    return std::nullopt;
  }
  return cp;
}

std::string InputCharset() {
  std::setlocale(LC_CTYPE, "");
  std::string set = nl_langinfo(CODESET);
  if (set.empty() || set == "ANSI_X3.4-1968" || set == "ASCII" || set == "US-ASCII") return "UTF-8";
  return set;
}

namespace {

// The characters of a text in UTF-32LE (not for passwords: the copy is not wiped).
std::vector<char32_t> CodePoints(const Secret& wide) {
  std::vector<char32_t> points(wide.size() / 4);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const uint8_t* p = wide.data() + 4 * i;
    points[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<char32_t>(p[3]) << 24;
  }
  return points;
}

// A text in UTF-32LE converted to the code page by the engine's own conversion, so that the
// bytes are the ones the library (and the Windows build) would make of the same characters:
// 0, or -1 when a character has no byte form there, -2 when the code page is unknown.
int EncodeForCodepage(const Secret& wide, int codepage, Secret& out) {
  out.Clear();
  Secret units;  // UTF-16, as the engine takes text
  for (std::size_t i = 0; i + 4 <= wide.size(); i += 4) {
    const uint8_t* p = wide.data() + i;
    const char32_t c = p[0] | p[1] << 8 | p[2] << 16 | static_cast<char32_t>(p[3]) << 24;
    const auto put = [&](char16_t u) {
      const char16_t unit[1] = {u};
      units.Append(unit, sizeof unit);
    };
    if (c >= 0x10000) {
      put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  const auto* text = reinterpret_cast<const char16_t*>(units.data());
  const auto count = static_cast<int32_t>(units.size() / 2);
  static const char16_t kNothing[1] = {0};
  const int32_t n = ZkUtf16ToCodePage(count ? text : kNothing, count, codepage, nullptr, 0);
  if (n < 0) return n;
  out.Resize(static_cast<std::size_t>(n) + 1);
  ZkUtf16ToCodePage(count ? text : kNothing, count, codepage, reinterpret_cast<char*>(out.data()), n + 1);
  out.Shrink(1);
  return 0;
}

// Where in a text (UTF-32LE) the first character is that the code page cannot hold: its
// index, or nothing when every character converts on its own.
std::optional<std::size_t> FirstUnconvertible(int codepage, const Secret& wide) {
  for (std::size_t i = 0; i < wide.size() / 4; ++i) {
    Secret one, ignored;
    one.Append(wide.data() + 4 * i, 4);
    if (EncodeForCodepage(one, codepage, ignored) != 0) return i;
  }
  return std::nullopt;
}

// "U+00E9 'é'": a character named by its code point and shown in the charset it came in.
std::string NameCharacter(char32_t c, const std::string& charset) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string name = code;
  IconvHandle back = OpenIconv(charset, "UTF-32LE");
  Secret one, shown;
  const uint8_t le[4] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                         static_cast<uint8_t>(c >> 24)};
  one.Append(le, 4);
  if (back && c >= 0x20 && Convert(back.get(), one, shown))
    name += " '" + std::string(reinterpret_cast<const char*>(shown.data()), shown.size()) + "'";
  return name;
}

std::string CodepageName(int codepage) {
  return "code page " + std::to_string(codepage) + " (" + CodepageCharset(codepage) + ")";
}

constexpr const char* kCodepageAdvice = "; see 'ansi-codepage' in 'zark --help'";

}  // namespace

std::optional<std::string> UnheldCharacter(const std::string& text, const std::string& charset,
                                           int codepage) {
  IconvHandle decode = OpenIconv("UTF-32LE", charset);
  Secret in, wide;
  in.Append(text.data(), text.size());
  if (!decode || !Convert(decode.get(), in, wide)) return std::nullopt;
  auto at = FirstUnconvertible(codepage, wide);
  if (!at) return std::nullopt;
  return NameCharacter(CodePoints(wide)[*at], charset) + ", which " + CodepageName(codepage) +
         " cannot hold" + kCodepageAdvice;
}

std::optional<std::string> UnheldFileName(const std::string& item, int codepage) {
  namespace fs = std::filesystem;
  auto check = [&](const fs::path& name) -> std::optional<std::string> {
    if (auto bad = UnheldCharacter(name.string(), "UTF-8", codepage))
      return "the file name '" + name.string() + "' contains " + *bad;
    return std::nullopt;
  };
  const fs::path path = fs::path(item).lexically_normal();
  const fs::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
  if (auto bad = check(name)) return bad;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return std::nullopt;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (auto bad = check(name / it->path().lexically_relative(path))) return bad;
  return std::nullopt;
}

bool ConvertPassword(const Secret& in, const std::string& from_charset, int codepage, Secret& out,
                     std::string& error, SecretKind kind) {
  const char* what = kind == SecretKind::kHint ? "the hint" : "the password";
  const std::string to = CodepageCharset(codepage);
  // Through UTF-32 so that a malformed input and a character the code page lacks get
  // different messages.
  // The last step is the engine's own conversion, the one the Windows build makes too.
  IconvHandle decode = OpenIconv("UTF-32LE", from_charset);
  const auto cannot = [&] {
    error = "this system cannot convert passwords from " + from_charset + " to code page " +
            std::to_string(codepage) + " (" + to + ")";
    return false;
  };
  if (!decode) return cannot();
  Secret wide;
  if (!Convert(decode.get(), in, wide)) {
    error = std::string(what) + " is not valid " + from_charset + " text";
    out.Clear();
    return false;
  }
  if (const int rc = EncodeForCodepage(wide, codepage, out); rc != 0) {
    out.Clear();
    if (rc == -2) return cannot();
    const std::size_t at = FirstUnconvertible(codepage, wide).value_or(0);
    if (kind == SecretKind::kHint) {
      error = "the hint contains " + NameCharacter(CodePoints(wide)[at], from_charset) + ", which " +
              CodepageName(codepage) + " cannot hold" + kCodepageAdvice;
    } else {
      // The character itself stays unshown, like the rest of the password: only its place.
      error = "character " + std::to_string(at + 1) + " of the password is one that " +
              CodepageName(codepage) + " cannot hold; choose a password without it" + kCodepageAdvice;
    }
    return false;
  }
  return true;
}

// ---- Terminal ----------------------------------------------------------------------------

namespace {

// The terminal whose settings a signal handler must put back, while a prompt runs.
volatile sig_atomic_t g_tty_fd = -1;
struct termios g_tty_saved;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndDie(int sig) {
  int fd = g_tty_fd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &g_tty_saved);
    ssize_t ignored = write(fd, "\n", 1);
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with the default action once the handler returns
}

}  // namespace

void WriteAll(int fd, const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

bool PromptLine(int tty_fd, const char* prompt, Secret& out, std::string& error) {
  struct termios saved;
  if (tcgetattr(tty_fd, &saved) != 0) {
    error = std::string("cannot use the terminal: ") + std::strerror(errno);
    return false;
  }
  g_tty_saved = saved;
  g_tty_fd = tty_fd;
  struct sigaction previous[sizeof kRestoreSignals / sizeof kRestoreSignals[0]];
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = RestoreTerminalAndDie;
  sigemptyset(&act.sa_mask);
  for (std::size_t i = 0; i < sizeof kRestoreSignals / sizeof kRestoreSignals[0]; ++i)
    sigaction(kRestoreSignals[i], &act, &previous[i]);

  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  quiet.c_lflag |= ICANON;
  // Echo goes off (dropping anything typed ahead) before the prompt shows, so that nothing
  // typed in answer to the prompt can be echoed.
  bool ok = tcsetattr(tty_fd, TCSAFLUSH, &quiet) == 0;
  if (!ok) error = std::string("cannot turn off echo: ") + std::strerror(errno);
  if (ok) WriteAll(tty_fd, prompt);
  if (ok) ok = ReadFirstLine(tty_fd, out, error);
  tcsetattr(tty_fd, TCSAFLUSH, &saved);
  WriteAll(tty_fd, "\n");

  g_tty_fd = -1;
  for (std::size_t i = 0; i < sizeof kRestoreSignals / sizeof kRestoreSignals[0]; ++i)
    sigaction(kRestoreSignals[i], &previous[i], nullptr);
  return ok;
}

}  // namespace zk::cli
