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
#include <cstdlib>
#include <cstring>
#include <fstream>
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

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// "name = value" lines, '#' starts a comment, the last line for a name wins.
std::optional<std::string> SettingFromFile(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  for (std::string line; std::getline(in, line);) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (Trim(line.substr(0, eq)) == name) found = Trim(line.substr(eq + 1));
  }
  return found;
}

// The same sources, in the same order, as the engine's settings module.
std::optional<std::string> CliSetting(const std::string& name, std::string& where) {
  std::string env = "ZARK_";
  for (char c : name)
    env += (c == '-' || c == '.') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(env.c_str())) {
    where = "environment variable " + env;
    return std::string(v);
  }
  std::string user;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    user = std::string(xdg) + "/zark/settings";
  else if (const char* home = std::getenv("HOME"); home && *home)
    user = std::string(home) + "/.config/zark/settings";
  if (!user.empty()) {
    if (auto v = SettingFromFile(user, name)) {
      where = user;
      return v;
    }
  }
  where = "/etc/zark/settings";
  return SettingFromFile(where, name);
}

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
  std::string where;
  auto value = CliSetting("ansi-codepage", where);
  if (!value || value->empty()) return 932;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(value->c_str(), &end, 10);
  if (errno || !end || *end || n <= 0 || n > 65535) {
    error = "ansi-codepage '" + *value + "' (from " + where + ") is not a code page number";
    return std::nullopt;
  }
  return static_cast<int>(n);
}

std::string InputCharset() {
  std::setlocale(LC_CTYPE, "");
  std::string set = nl_langinfo(CODESET);
  if (set.empty() || set == "ANSI_X3.4-1968" || set == "ASCII" || set == "US-ASCII") return "UTF-8";
  return set;
}

bool ConvertPassword(const Secret& in, const std::string& from_charset, int codepage, Secret& out,
                     std::string& error) {
  const std::string to = CodepageCharset(codepage);
  // Through UTF-32 so that a malformed input and a character the code page lacks get
  // different messages.
  IconvHandle decode = OpenIconv("UTF-32LE", from_charset);
  IconvHandle encode = OpenIconv(to, "UTF-32LE");
  if (!decode || !encode) {
    error = "this system cannot convert passwords from " + from_charset + " to code page " +
            std::to_string(codepage) + " (" + to + ")";
    return false;
  }
  Secret wide;
  if (!Convert(decode.get(), in, wide)) {
    error = "the password is not valid " + from_charset + " text";
    out.Clear();
    return false;
  }
  if (!Convert(encode.get(), wide, out)) {
    error = "the password contains a character that code page " + std::to_string(codepage) + " (" + to +
            ") cannot hold";
    out.Clear();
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

}  // namespace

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
