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
};

struct TerminalHost {
  bool yes = false;
  OverwriteMode overwrite = OverwriteMode::kAsk;
  bool draw = false;  // progress bar on stderr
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
  if (!g_host.draw) return;
  auto it = g_host.views.find(g_host.current);
  if (it == g_host.views.end()) return;
  auto now = std::chrono::steady_clock::now();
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

// The question texts as the engine gives them, then the key hints.
std::string QuestionText(const char16_t* caption, const char16_t* path, const char16_t* message) {
  std::string s = "\n" + TerminalText(Str(caption), false) + "\n";
  if (path) s += "  " + TerminalText(Str(path), false) + "\n";
  if (message) s += TerminalText(Str(message), true) + "\n";
  return s;
}

intptr_t Open(void*, const char16_t* caption, int32_t clip) {
  intptr_t id = g_host.next_view++;
  View v;
  v.caption = Str(caption);
  v.clip = clip;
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
  g_host.views.erase(view);
  ClearLine();
  if (g_host.current == view) g_host.current = g_host.views.empty() ? 0 : g_host.views.rbegin()->first;
}

int32_t Overwrite(void*, const char16_t* caption, const char16_t*, const char16_t* message,
                  const char16_t* path) {
  if (g_host.overwrite == OverwriteMode::kAll) return ZK_OVERWRITE_ALL;
  if (g_host.overwrite == OverwriteMode::kNever) return ZK_OVERWRITE_NO;
  if (g_host.yes) return ZK_OVERWRITE_YES;
  int32_t r = Ask(
      QuestionText(caption, path, message), "[y]es / overwrite [a]ll / [n]o / [c]ancel: ",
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
  int32_t r = Ask(QuestionText(caption, path, message),
                  "[y]es / [n]o: ", {{'y', ZK_ID_OK}, {'n', ZK_ID_CANCEL}}, ZK_ID_CANCEL, -1);
  if (r != -1) return r;
  std::fprintf(stderr, "zark: %s exists; not overwritten (see --overwrite)\n",
               TerminalText(Str(path), false).c_str());
  return ZK_ID_CANCEL;
}

int32_t EmptyFolders(void*, const char16_t* caption, const char16_t* message) {
  if (g_host.yes) return ZK_ID_OK;
  int32_t r = Ask(QuestionText(caption, nullptr, message),
                  "[o]k / [c]ancel: ", {{'o', ZK_ID_OK}, {'c', ZK_ID_CANCEL}}, ZK_ID_CANCEL, -1);
  if (r != -1) return r;
  // Nobody to ask: go on without the empty folders, and say so.
  ClearLine();
  std::fprintf(stderr, "%s\n", TerminalText(Str(message), true).c_str());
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

std::string Utf8(std::u16string_view text) {
  std::string out;
  ForEachCodePoint(text, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

std::vector<OptionSpec> TerminalHostOptions() {
  return {
      {"yes", 'y', "", "answer yes to every question (overwrite, go on without empty folders)"},
      {"overwrite", 0, "WHEN", "existing files: ask (default), all (overwrite), never (keep them)"},
      {"no-progress", 0, "", "draw no progress bar"},
  };
}

ZkHostCallbacks TerminalHostCallbacks() {
  ZkHostCallbacks cb{};
  cb.size = sizeof cb;
  cb.user = &g_host;
  cb.progress_open = &Open;
  cb.progress_caption = &Caption;
  cb.progress_show = &Show;
  cb.progress_pump = &Pump;
  cb.progress_close = &Close;
  cb.overwrite = &Overwrite;
  cb.overwrite_yes_no = &OverwriteYesNo;
  cb.empty_folders = &EmptyFolders;
  cb.message_box = &MessageBox;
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
  g_host.draw = !args.Has("no-progress") && ::isatty(STDERR_FILENO);

  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a Ctrl-C must interrupt a prompt's read
  ::sigaction(SIGINT, &sa, nullptr);

  ZkHostCallbacks cb = TerminalHostCallbacks();
  return ZkSetHostCallbacks(&cb) == 1;
}

}  // namespace zk::cli
