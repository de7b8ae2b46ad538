// The command table, option parsing and help texts shared by the zark command and the
// self-decrypting stub.
#include "command.h"

#include <cstdio>
#include <string>

namespace zk::cli {

// Keeps the table of commands and does the work they share: parsing arguments, printing help and
// errors, and making text printable. Commands enter the table through RegisterCommand; ParseArgs
// checks an argument list against the options of one Command and fills an Args, which is read back
// with Get. The program name is shared state as well and goes into error messages and usage lines,
// so SetProgramName has to come before them. The vector is a function-local static, so it exists
// from the first call, even one made during static initialisation.
std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

// Growing the vector may move its elements, so references to entries of Commands() do not survive
// a registration.
void RegisterCommand(Command command) { Table().push_back(std::move(command)); }
const std::vector<Command>& Commands() { return Table(); }

namespace {
std::string g_program = "zark";
}  // namespace

void SetProgramName(const std::string& name) { g_program = name; }
const std::string& ProgramName() { return g_program; }

namespace {

// Picks what could disturb a terminal line: control characters, the marks that change the
// direction of bidirectional text and could make a name read differently from its bytes, and
// surrogates, which have no UTF-8 form.
bool NeedsEscape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

// The caller must pass a valid code point, as nothing is checked here. U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One code point as printed; `raw_byte` marks a byte that was not UTF-8.
void AppendShown(std::string& out, char32_t c, bool json, bool raw_byte = false) {
  char buf[12];
  if (raw_byte) {
    // JSON strings cannot hold a byte that is not text: the replacement character stands in.
    if (json)
      out += "\ufffd";
    else
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c)), out += buf;
    return;
  }
  // The backslash is doubled in both modes, so a real one in a name cannot be taken for the start
  // of an escape.
  if (c == u'\\') {
    out += "\\\\";
  } else if (json && c == u'"') {
    out += "\\\"";
  } else if (NeedsEscape(c)) {
    std::snprintf(buf, sizeof buf, json || c > 0xFF ? "\\u%04x" : "\\x%02x", static_cast<unsigned>(c));
    out += buf;
  } else {
    AppendUtf8(out, c);
  }
}

}  // namespace

std::string Shown(std::u16string_view s, bool json) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600. A half without
      // its partner is not combined and gets escaped by AppendShown.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendShown(out, c, json);
  }
  return out;
}

std::string ShownPath(std::string_view s, bool json) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80             ? 1
                    : (b & 0xE0) == 0xC0 ? 2
                    : (b & 0xF0) == 0xE0 ? 3
                    : (b & 0xF8) == 0xF0 ? 4
                                         : 0;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    // The length is checked against the end before a following byte is read, so a sequence cut off
    // at the end of s counts as invalid. An n of 0 marks a byte that cannot start a sequence.
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      ok = (t & 0xC0) == 0x80;
      c = c << 6 | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 AF decodes to 0x2F, below the 0x80 that a two-byte form must reach, so it is refused and
    // shown as two raw bytes.
    if (ok && (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      AppendShown(out, b, json, true);
      // Only one byte is consumed, so valid text right after the bad byte is still decoded.
      ++i;
      continue;
    }
    AppendShown(out, c, json);
    i += n;
  }
  return out;
}

namespace {

// The exit codes: a short name (the "exit_reason" of --json) and what each means.
struct ExitCodeRow {
  ExitCode code;
  const char* name;
  const char* meaning;
};
constexpr ExitCodeRow kExitCodes[] = {
    {kExitOk, "ok", "done: everything asked was done"},
    {kExitFailure, "failed", "failed (the message says why)"},
    {kExitUsage, "usage", "bad command line"},
    {kExitNoPassword, "no-password", "no terminal and no password source"},
    {kExitCancelled, "cancelled", "cancelled by the user"},
    {kExitPartial, "partial", "some items failed or were left out; the others were done"},
    {kExitWrongPassword, "wrong-password", "wrong password"},
    {kExitNoAttempts, "no-attempts-left", "no attempts left: too many wrong passwords"},
    {kExitNotContainer, "not-a-container", "not a container or protected file of this kind"},
    {kExitMissingVolume, "missing-volume", "a volume of the set is missing"},
    {kExitForeignVolume, "foreign-volume", "a volume belongs to another set"},
    {kExitDiskFull, "disk-full", "the disk is full"},
    {kExitNotOverwritten, "not-overwritten", "an existing file was kept, as the overwrite rule said"},
    {kExitDamaged, "damaged", "the container or file is damaged"},
    {kExitUnsafe, "unsafe", "an unsafe name or destination was refused"},
    {kExitNotFound, "not-found", "a path, entry or stored value does not exist"},
    {kExitServiceUnavailable, "service-unavailable", "the value service could not be reached"},
    {kExitNothingToDo, "nothing-to-do", "nothing to encrypt or restore (no data)"},
};

}  // namespace

const char* ExitCodeName(int code) {
  for (const auto& row : kExitCodes)
    if (row.code == code) return row.name;
  return "other";
}

std::string ExitCodeHelp() {
  std::string out = "exit codes (the same in every command):\n";
  char line[128];
  for (const auto& row : kExitCodes) {
    // The longest name, service-unavailable, just fills its 19 characters. The rest of the row
    // takes 28, so line has room for a meaning of up to 99; a longer one would be cut and lose its
    // line break.
    std::snprintf(line, sizeof line, "  %3d  %-19s %s\n", static_cast<int>(row.code), row.name, row.meaning);
    out += line;
  }
  return out;
}

void Error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", g_program.c_str(), message.c_str());
}

// The last of repeated values wins. An option given with an empty value, as in --name=, returns
// empty text and not the fallback.
std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

namespace {

// "zark NAME --help", or "PROGRAM --help" for a program with one command.
std::string HelpCommand(const Command& command) {
  return g_program + (command.name.empty() ? "" : " " + command.name) + " --help";
}

const OptionSpec* FindLong(const Command& c, const std::string& name) {
  for (const auto& o : c.options)
    if (o.name == name) return &o;
  return nullptr;
}

const OptionSpec* FindShort(const Command& c, char name) {
  for (const auto& o : c.options)
    if (o.short_name && o.short_name == name) return &o;
  return nullptr;
}

}  // namespace

// argv must begin with the first argument to parse, not the program name, as the loop starts at 0.
// On false the message has been printed and out may be partly filled.
bool ParseArgs(const Command& command, int argc, char** argv, Args& out) {
  bool only_positional = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (only_positional || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);  // "-" alone is a positional (stdin/stdout)
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::string value;
    bool has_inline = false;
    if (a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      // Splitting at the first equals sign lets a value contain more of them: --name=a=b gives
      // a=b.
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_inline = true;
      }
      option = FindLong(command, name);
      if (!option) {
        Error("unknown option --" + name + " (see '" + HelpCommand(command) + "')");
        return false;
      }
    } else {
      if (a.size() != 2) {
        Error("unknown option " + a + " (short options cannot be grouped)");
        return false;
      }
      option = FindShort(command, a[1]);
      if (!option) {
        Error("unknown option " + a + " (see '" + HelpCommand(command) + "')");
        return false;
      }
    }
    if (option->value.empty()) {
      if (has_inline) {
        Error("option --" + option->name + " takes no value");
        return false;
      }
      out.options[option->name].push_back("1");
      continue;
    }
    if (!has_inline) {
      if (i + 1 >= argc) {
        Error("option --" + option->name + " needs " + option->value);
        return false;
      }
      // The next argument is taken whatever it looks like, so --method --force makes --force the
      // value. The increment keeps it from being parsed again.
      value = argv[++i];
    }
    out.options[option->name].push_back(value);
  }
  return true;
}

std::string CommandHelp(const Command& command) {
  std::string s = "usage: " + g_program + " " + command.usage + "\n\n" + command.summary + "\n";
  if (!command.options.empty()) {
    s += "\noptions:\n";
    for (const auto& o : command.options) {
      std::string left = "  ";
      left += o.short_name ? std::string("-") + o.short_name + ", " : "    ";
      left += "--" + o.name;
      if (!o.value.empty()) left += " " + o.value;
      // Help texts start after 30 characters. The left part for -m, --method N is 16 wide with its
      // indent and gets 14 blanks; one of 30 or more puts its help on the next line.
      if (left.size() < 30)
        left.resize(30, ' ');
      else
        left += "\n" + std::string(30, ' ');
      s += left + o.help + "\n";
    }
    s += "  -h, --help                  show this help\n";
  }
  if (!command.details.empty()) s += "\n" + command.details + "\n";
  return s;
}

}  // namespace zk::cli
