// The terminal host. The engine calls it on the job's thread; everything here runs there,
// except the SIGINT handler, which only counts interrupts.
#include "terminal_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "messages.h"
#include "text.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// ---- Interrupts

volatile std::sig_atomic_t g_interrupts = 0;  // Ctrl-C presses not yet handed to the engine
volatile std::sig_atomic_t g_prompting = 0;   // a question is being read from the terminal

// The engine polls for a cancel between units of work. If it does not poll (no window is
// open, or a step takes long) a third Ctrl-C ends the process as usual.
void OnInterrupt(int) {
  if (!g_prompting && g_interrupts >= 2) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  g_interrupts = g_interrupts + 1;
}

// ---- Text

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes UTF-16 into code points, lone surrogates as U+FFFD.
template <typename F>
void ForEachCodePoint(std::u16string_view s, F f) {
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    f(c);
  }
}

// Columns a code point takes on a terminal (East Asian wide and full-width forms take two).
int Columns(char32_t c) {
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
      (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// UTF-8 for the terminal: control characters (which a file name may carry) become '?', so
// that no name can move the cursor or change the terminal; line breaks stay when allowed.
// Stops before `max_columns` columns would be exceeded (no limit when negative).
std::string TerminalText(std::u16string_view s, bool keep_newlines, int max_columns = -1,
                         int* used = nullptr) {
  std::string out;
  int cols = 0;
  bool full = false;
  ForEachCodePoint(s, [&](char32_t c) {
    if (full) return;
    if (c == u'\n' && keep_newlines) {
      out += '\n';
      return;
    }
    if (IsControl(c)) c = u'?';
    int w = Columns(c);
    if (max_columns >= 0 && cols + w > max_columns) {
      full = true;
      return;
    }
    cols += w;
    AppendUtf8(out, c);
  });
  if (used) *used = cols;
  return out;
}

std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// ---- The host

enum class OverwriteMode { kAsk, kAll, kNever };

struct View {
  std::u16string caption;
  std::u16string file_line;
  std::u16string time_left;
  int32_t position = 0, low = 0, high = 0;
  int32_t clip = -1;
  int32_t seconds_left = -1;  // from the engine's estimate; -1 while there is none
  std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
  int64_t read_at_open = -1;  // bytes the process had read when the view opened
};

struct TerminalHost {
  bool yes = false;
  OverwriteMode overwrite = OverwriteMode::kAsk;
  bool draw = false;  // progress bar on stderr
  bool json = false;  // progress as JSON lines on stderr
  int tty = -2;       // /dev/tty, opened on first use; -1 when there is none
  std::map<intptr_t, View> views;
  intptr_t next_view = 1;
  intptr_t current = 0;  // the view drawn last
  bool line_drawn = false;
  bool asking_cancel = false;  // pump reported Ctrl-C; the next message box confirms it
  std::chrono::steady_clock::time_point last_draw{};
};

TerminalHost g_host;

int Tty() {
  if (g_host.tty == -2) g_host.tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  return g_host.tty;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void ClearLine() {
  if (!g_host.line_drawn) return;
  WriteAll(STDERR_FILENO, "\r\x1b[K");
  g_host.line_drawn = false;
}

int TerminalWidth() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The bytes this process has read so far (Linux's /proc/self/io), or -1 where it cannot tell.
int64_t BytesReadByProcess() {
  int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  long long v = -1;
  return std::sscanf(buf, "rchar: %lld", &v) == 1 ? v : -1;
}

// Bytes done, the total and the rate: done is what the process has read since the view
// opened (the job's sources or containers), and the total follows from the share of the bar.
struct Amounts {
  int64_t done = 0;
  int64_t total = 0;       // 0 while unknown
  bool estimated = false;  // the total follows from a share below the whole
  double rate = 0;         // bytes per second since the view opened
};

Amounts AmountsOf(const View& v) {
  Amounts a;
  const int64_t span = int64_t{v.high} - v.low;
  if (span <= 0) return a;
  int64_t at = int64_t{v.position} - v.low;
  at = at < 0 ? 0 : at > span ? span : at;
  const double share = static_cast<double>(at) / static_cast<double>(span);
  const int64_t read = BytesReadByProcess();
  if (read < 0 || v.read_at_open < 0) return a;
  a.done = read - v.read_at_open;
  if (share >= 0.02) {
    a.total = static_cast<int64_t>(static_cast<double>(a.done) / share);
    a.estimated = share < 1.0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - v.opened).count();
  if (seconds > 0.2) a.rate = static_cast<double>(a.done) / seconds;
  return a;
}

// "512 B", "12.3 KiB", "1.5 GiB".
std::string HumanBytes(int64_t n) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  return buf;
}

// A JSON string literal of a text (control characters and quotes escaped).
std::string JsonString(std::u16string_view s) {
  std::string out = "\"";
  ForEachCodePoint(s, [&](char32_t c) {
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      out += buf;
    } else {
      AppendUtf8(out, c);
    }
  });
  return out + "\"";
}

// One progress update as a JSON line on stderr.
void WriteJson(const View& v, bool final_update) {
  const Amounts a = AmountsOf(v);
  const int64_t span = int64_t{v.high} - v.low;
  int percent = span > 0 ? int((int64_t{v.position} - v.low) * 100 / span) : 0;
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  std::string line = "{\"event\":\"" + std::string(final_update ? "end" : "progress") + "\"";
  line += ",\"job\":" + JsonString(v.caption);
  line += ",\"file\":" + JsonString(v.file_line);
  line += ",\"percent\":" + std::to_string(percent);
  line += ",\"bytes_done\":" + std::to_string(a.done);
  if (a.total > 0) line += ",\"bytes_total\":" + std::to_string(a.total);
  if (a.total > 0) line += std::string(",\"total_estimated\":") + (a.estimated ? "true" : "false");
  line += ",\"bytes_per_second\":" + std::to_string(static_cast<int64_t>(a.rate));
  if (v.seconds_left >= 0) line += ",\"seconds_left\":" + std::to_string(v.seconds_left);
  line += "}\n";
  WriteAll(STDERR_FILENO, line);
  g_host.last_draw = std::chrono::steady_clock::now();
}

// Draws "[#####.....]  42% file line  time left" over the current line.
void Draw(const View& v) {
  const int width = TerminalWidth() - 1;
  const int bar = 20;
  int64_t span = int64_t{v.high} - v.low;
  int percent = span > 0 ? int((int64_t{v.position} - v.low) * 100 / span) : 0;
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  char fill = v.clip == ZK_CLIP_ENCRYPT ? '#' : v.clip == ZK_CLIP_DECRYPT ? '=' : v.clip == -1 ? '.' : '*';
  int filled = percent * bar / 100;
  std::string line = "[" + std::string(size_t(filled), fill) + std::string(size_t(bar - filled), ' ') + "]";
  char pct[8];
  std::snprintf(pct, sizeof pct, " %3d%%", percent);
  line += pct;
  const Amounts a = AmountsOf(v);
  if (a.done > 0 || a.total > 0) {
    line += "  " + HumanBytes(a.done);
    if (a.total > 0) line += " of " + std::string(a.estimated ? "~" : "") + HumanBytes(a.total);
    if (a.rate > 0) line += ", " + HumanBytes(static_cast<int64_t>(a.rate)) + "/s";
  }
  int used = int(line.size());
  std::u16string text = v.file_line.empty() ? v.caption : v.file_line;
  if (!v.time_left.empty()) {
    int tl_cols = 0;
    std::string tl = TerminalText(v.time_left, false, -1, &tl_cols);
    int room = width - used - 2 - tl_cols - 2;
    if (room > 0) {
      int cols = 0;
      line += "  " + TerminalText(text, false, room, &cols);
      line += std::string(size_t(room - cols), ' ');
      used += 2 + room;
    }
    if (used + 2 + tl_cols <= width) line += "  " + tl;
  } else if (width - used - 2 > 0) {
    line += "  " + TerminalText(text, false, width - used - 2);
  }
  WriteAll(STDERR_FILENO, "\r" + line + "\x1b[K");
  g_host.line_drawn = true;
  g_host.last_draw = std::chrono::steady_clock::now();
}

void MaybeDraw(bool force) {
  if (!g_host.draw && !g_host.json) return;
  auto it = g_host.views.find(g_host.current);
  if (it == g_host.views.end()) return;
  auto now = std::chrono::steady_clock::now();
  if (g_host.json) {
    if (force || now - g_host.last_draw >= std::chrono::milliseconds(200)) WriteJson(it->second, false);
    return;
  }
  if (force || !g_host.line_drawn || now - g_host.last_draw >= std::chrono::milliseconds(200))
    Draw(it->second);
}

// Asks on the terminal until a listed key is typed. `keys` maps the typed letter to the
// answer. Returns `on_interrupt` for Ctrl-C and `on_end` when the terminal is gone.
// The question is written once, the hint again after every reply that is not a listed key.
int32_t Ask(const std::string& question, const std::string& hint, const std::map<char, int32_t>& keys,
            int32_t on_interrupt, int32_t on_end) {
  int fd = Tty();
  if (fd < 0) return on_end;
  ClearLine();
  g_prompting = 1;
  int32_t result = on_end;
  WriteAll(fd, question);
  for (;;) {
    WriteAll(fd, hint);
    std::string reply;
    bool interrupted = false, ended = false;
    for (;;) {
      char ch;
      ssize_t n = ::read(fd, &ch, 1);
      if (n < 0 && errno == EINTR) {
        if (g_interrupts > 0) {
          interrupted = true;
          break;
        }
        continue;
      }
      if (n <= 0) {
        ended = true;
        break;
      }
      if (ch == '\n') break;
      reply += ch;
    }
    if (interrupted) {
      g_interrupts = 0;
      WriteAll(fd, "\n");
      result = on_interrupt;
      break;
    }
    if (ended) {
      WriteAll(fd, "\n");
      break;
    }
    size_t i = reply.find_first_not_of(" \t\r");
    if (i != std::string::npos) {
      char k = reply[i] >= 'A' && reply[i] <= 'Z' ? char(reply[i] + 32) : reply[i];
      auto it = keys.find(k);
      if (it != keys.end()) {
        result = it->second;
        break;
      }
    }
  }
  g_prompting = 0;
  return result;
}

// A question's caption, path and message in the user's language (`empty_folders` tells which
// question it is), for the key hints to follow.
std::string QuestionText(const char16_t* caption, const char16_t* path, const char16_t* message,
                         bool empty_folders) {
  const auto shown_caption = ShownQuestion(
      empty_folders ? QuestionText::kEmptyFolderCaption : QuestionText::kOverwriteCaption, Str(caption));
  std::string s = "\n" + TerminalText(shown_caption, false) + "\n";
  if (path) s += "  " + TerminalText(Str(path), false) + "\n";
  if (message)
    s += TerminalText(ShownQuestion(
                          empty_folders ? QuestionText::kEmptyFolderMessage : QuestionText::kOverwriteMessage,
                          Str(message)),
                      true) +
         "\n";
  return s;
}

intptr_t Open(void*, const char16_t* caption, int32_t clip) {
  intptr_t id = g_host.next_view++;
  View v;
  v.caption = Str(caption);
  v.clip = clip;
  v.read_at_open = BytesReadByProcess();
  g_host.views[id] = v;
  g_host.current = id;
  return id;
}

void Caption(void*, intptr_t view, const char16_t* caption) {
  auto it = g_host.views.find(view);
  if (it != g_host.views.end()) it->second.caption = Str(caption);
}

void Show(void*, intptr_t view, const char16_t* line, int32_t pos, int32_t low, int32_t high,
          const char16_t* left, int32_t clip) {
  auto it = g_host.views.find(view);
  if (it == g_host.views.end()) return;
  View& v = it->second;
  bool text_changed = v.file_line != Str(line);
  v.file_line = Str(line);
  v.time_left = Str(left);
  v.position = pos;
  v.low = low;
  v.high = high;
  v.clip = clip;
  g_host.current = view;
  // Redrawn a few times a second at most, and at once when a new file starts.
  MaybeDraw(text_changed && pos == low);
}

int32_t Pump(void*, intptr_t) {
  MaybeDraw(false);
  if (g_interrupts == 0) return 0;
  g_interrupts = 0;
  g_host.asking_cancel = true;
  return 1;
}

void Close(void*, intptr_t view) {
  if (auto it = g_host.views.find(view); g_host.json && it != g_host.views.end()) WriteJson(it->second, true);
  g_host.views.erase(view);
  ClearLine();
  if (g_host.current == view) g_host.current = g_host.views.empty() ? 0 : g_host.views.rbegin()->first;
}

// ---- The engine's texts by identifier, shown in the user's language

intptr_t OpenText(void* user, const ZkText* caption, int32_t clip) {
  return Open(user, ShownText(*caption).c_str(), clip);
}

void CaptionText(void* user, intptr_t view, const ZkText* caption) {
  Caption(user, view, ShownText(*caption).c_str());
}

void ShowText(void* user, intptr_t view, const ZkText* line, int32_t pos, int32_t low, int32_t high,
              const ZkText* left, int32_t clip) {
  if (auto it = g_host.views.find(view); it != g_host.views.end()) {
    const bool has_estimate = left->id == ZK_TEXT_SECONDS_LEFT || left->id == ZK_TEXT_MINUTES_LEFT;
    it->second.seconds_left = !has_estimate                      ? -1
                              : left->id == ZK_TEXT_MINUTES_LEFT ? left->number * 60
                                                                 : left->number;
  }
  Show(user, view, ShownText(*line).c_str(), pos, low, high, ShownText(*left).c_str(), clip);
}

int32_t MessageBox(void*, const char16_t* text, const char16_t* caption, int32_t icon, int32_t buttons);

int32_t MessageBoxText(void* user, const ZkText* text, const ZkText* caption, int32_t icon, int32_t buttons) {
  if (g_host.json && buttons == ZK_MB_OK) {
    // A program reading the JSON lines gets the message as one of them too.
    const char* kind = icon == ZK_MB_ICONERROR ? "error" : icon == ZK_MB_ICONWARNING ? "warning" : "note";
    WriteAll(STDERR_FILENO, "{\"event\":\"message\",\"kind\":\"" + std::string(kind) +
                                "\",\"id\":" + std::to_string(text->id) +
                                ",\"text\":" + JsonString(ShownText(*text)) + "}\n");
    return ZK_ID_OK;
  }
  return MessageBox(user, ShownText(*text).c_str(), ShownText(*caption).c_str(), icon, buttons);
}

int32_t Overwrite(void*, const char16_t* caption, const char16_t*, const char16_t* message,
                  const char16_t* path) {
  if (g_host.overwrite == OverwriteMode::kAll) return ZK_OVERWRITE_ALL;
  if (g_host.overwrite == OverwriteMode::kNever) return ZK_OVERWRITE_NO;
  if (g_host.yes) return ZK_OVERWRITE_YES;
  int32_t r = Ask(
      QuestionText(caption, path, message, false), "[y]es / overwrite [a]ll / [n]o / [c]ancel: ",
      {{'y', ZK_OVERWRITE_YES}, {'a', ZK_OVERWRITE_ALL}, {'n', ZK_OVERWRITE_NO}, {'c', ZK_OVERWRITE_CANCEL}},
      ZK_OVERWRITE_CANCEL, -1);
  if (r == ZK_OVERWRITE_ALL) g_host.overwrite = OverwriteMode::kAll;  // also for the next job of this run
  if (r != -1) return r;
  std::fprintf(stderr, "zark: %s exists; not overwritten (see --overwrite)\n",
               TerminalText(Str(path), false).c_str());
  return ZK_OVERWRITE_NO;
}

int32_t OverwriteYesNo(void*, const char16_t* caption, const char16_t*, const char16_t* message,
                       const char16_t* path) {
  if (g_host.overwrite == OverwriteMode::kAll) return ZK_ID_OK;
  if (g_host.overwrite == OverwriteMode::kNever) return ZK_ID_CANCEL;
  if (g_host.yes) return ZK_ID_OK;
  int32_t r = Ask(QuestionText(caption, path, message, false),
                  "[y]es / [n]o: ", {{'y', ZK_ID_OK}, {'n', ZK_ID_CANCEL}}, ZK_ID_CANCEL, -1);
  if (r != -1) return r;
  std::fprintf(stderr, "zark: %s exists; not overwritten (see --overwrite)\n",
               TerminalText(Str(path), false).c_str());
  return ZK_ID_CANCEL;
}

int32_t EmptyFolders(void*, const char16_t* caption, const char16_t* message) {
  if (g_host.yes) return ZK_ID_OK;
  int32_t r = Ask(QuestionText(caption, nullptr, message, true),
                  "[o]k / [c]ancel: ", {{'o', ZK_ID_OK}, {'c', ZK_ID_CANCEL}}, ZK_ID_CANCEL, -1);
  if (r != -1) return r;
  // Nobody to ask: go on without the empty folders, and say so.
  ClearLine();
  std::fprintf(stderr, "%s\n",
               TerminalText(ShownQuestion(QuestionText::kEmptyFolderMessage, Str(message)), true).c_str());
  return ZK_ID_OK;
}

int32_t MessageBox(void*, const char16_t* text, const char16_t* caption, int32_t icon, int32_t buttons) {
  const bool confirming = g_host.asking_cancel;
  g_host.asking_cancel = false;
  ClearLine();
  const char* kind = icon == ZK_MB_ICONERROR      ? "error"
                     : icon == ZK_MB_ICONWARNING  ? "warning"
                     : icon == ZK_MB_ICONQUESTION ? "question"
                                                  : "note";
  std::string shown = TerminalText(Str(caption), false) + " (" + kind + "): " + TerminalText(Str(text), true);
  struct Choice {
    const char* hint;
    std::map<char, int32_t> keys;
    int32_t yes, safe;
  };
  Choice c;
  switch (buttons) {
    case ZK_MB_OKCANCEL:
      c = {"[o]k / [c]ancel: ", {{'o', ZK_ID_OK}, {'c', ZK_ID_CANCEL}}, ZK_ID_OK, ZK_ID_CANCEL};
      break;
    case ZK_MB_YESNO:
      c = {"[y]es / [n]o: ", {{'y', ZK_ID_YES}, {'n', ZK_ID_NO}}, ZK_ID_YES, ZK_ID_NO};
      break;
    case ZK_MB_YESNOCANCEL:
      c = {"[y]es / [n]o / [c]ancel: ",
           {{'y', ZK_ID_YES}, {'n', ZK_ID_NO}, {'c', ZK_ID_CANCEL}},
           ZK_ID_YES,
           ZK_ID_CANCEL};
      break;
    case ZK_MB_RETRYCANCEL:
      c = {"[r]etry / [c]ancel: ", {{'r', ZK_ID_RETRY}, {'c', ZK_ID_CANCEL}}, ZK_ID_CANCEL, ZK_ID_CANCEL};
      break;
    case ZK_MB_ABORTRETRYIGNORE:
      c = {"[a]bort / [r]etry / [i]gnore: ",
           {{'a', ZK_ID_ABORT}, {'r', ZK_ID_RETRY}, {'i', ZK_ID_IGNORE}},
           ZK_ID_ABORT,
           ZK_ID_ABORT};
      break;
    default:
      std::fprintf(stderr, "%s\n", shown.c_str());
      return ZK_ID_OK;
  }
  if (confirming) {
    // The cancel confirmation: the user pressed Ctrl-C. A second Ctrl-C, --yes, or no
    // terminal to ask on all confirm it.
    if (g_host.yes) return ZK_ID_OK;
    return Ask("\n" + shown + "\n", c.hint, c.keys, ZK_ID_OK, ZK_ID_OK);
  }
  if (g_host.yes) {
    std::fprintf(stderr, "%s\n", shown.c_str());
    return c.yes;
  }
  int32_t r = Ask("\n" + shown + "\n", c.hint, c.keys, c.safe, -1);
  if (r != -1) return r;
  std::fprintf(stderr, "%s\n", shown.c_str());
  return c.safe;
}

}  // namespace

std::string Utf8(std::u16string_view text) { return Utf8ForDisplay(text); }

std::vector<OptionSpec> TerminalHostOptions() {
  return {
      {"yes", 'y', "", "answer yes to every question (overwrite, go on without empty folders)"},
      {"overwrite", 0, "WHEN", "existing files: ask (default), all (overwrite), never (keep them)"},
      {"no-progress", 0, "", "draw no progress bar"},
      {"progress", 0, "HOW", "bar (default, on a terminal), json (JSON lines on stderr) or none"},
  };
}

ZkHostCallbacks TerminalHostCallbacks() {
  ZkHostCallbacks cb{};
  cb.size = sizeof cb;
  cb.user = &g_host;
  cb.progress_open = &Open;
  cb.progress_caption = &Caption;
  // With nowhere to draw (no terminal, no JSON lines) the views are left out: the engine
  // then knows that nothing is drawn and keeps nothing on screen for it.
  const bool draws = g_host.draw || g_host.json;
  cb.progress_show = draws ? &Show : nullptr;
  cb.progress_pump = &Pump;
  cb.progress_close = &Close;
  cb.overwrite = &Overwrite;
  cb.overwrite_yes_no = &OverwriteYesNo;
  cb.empty_folders = &EmptyFolders;
  cb.message_box = &MessageBox;
  cb.message_box_text = &MessageBoxText;
  cb.progress_open_text = &OpenText;
  cb.progress_caption_text = &CaptionText;
  cb.progress_show_text = draws ? &ShowText : nullptr;
  return cb;
}

bool InstallTerminalHost(const Args& args) {
  std::string mode = args.Get("overwrite", "ask");
  if (mode == "ask")
    g_host.overwrite = OverwriteMode::kAsk;
  else if (mode == "all")
    g_host.overwrite = OverwriteMode::kAll;
  else if (mode == "never")
    g_host.overwrite = OverwriteMode::kNever;
  else {
    Error("--overwrite takes ask, all or never, not '" + mode + "'");
    return false;
  }
  g_host.yes = args.Has("yes");
  const std::string progress = args.Get("progress", "bar");
  if (progress != "bar" && progress != "json" && progress != "none") {
    Error("--progress takes bar, json or none, not '" + progress + "'");
    return false;
  }
  const bool shown = !args.Has("no-progress") && progress != "none";
  g_host.json = shown && progress == "json";
  g_host.draw = shown && !g_host.json && ::isatty(STDERR_FILENO);

  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a Ctrl-C must interrupt a prompt's read
  ::sigaction(SIGINT, &sa, nullptr);

  ZkHostCallbacks cb = TerminalHostCallbacks();
  return ZkSetHostCallbacks(&cb) == 1;
}

}  // namespace zk::cli
