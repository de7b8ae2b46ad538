/*
 * Turns the command table into roff manual pages and into bash and zsh completion scripts.
 * WriteManual drives it: a page for the program, one for each entry of Commands(), then the two
 * scripts, each built as a complete string before Write puts it on disk. The builders share no
 * state of their own, so their order does not matter. Roff escapes text for the pages and ZshText
 * for zsh descriptions.
 */
#include "manual.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"

namespace zk::cli {
namespace {

// Plain text, not roff: MainPage passes it through Details, which escapes it and would turn an
// empty line into a paragraph break.
constexpr const char* kDescription =
    "Zark encrypts files and folders with a password into containers (optionally split into\n"
    "volumes, hidden behind a JPEG picture, turned into a self-decrypting program, or limited in\n"
    "the number of wrong passwords), restores them, lists and extracts single entries, wipes\n"
    "originals securely, protects files and short texts with a second cipher family, and keeps a\n"
    "machine-wide password check and hint through a local service.\n"
    "Passwords are never taken from the command line: use --password-file FILE, --password-fd N,\n"
    "or type them at the terminal prompt.";

// Text for roff: backslashes doubled, dashes of options kept as hyphens, and a line that
// would start with a control character guarded.
std::string Roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    // A backslash becomes \e, which prints one; left alone, roff would read it as the start of an
    // escape.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    line_start = c == '\n';
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Header(const std::string& name, const std::string& version) {
  return ".TH " + Upper(name) + " 1 \"\" \"zark " + version + "\" \"User Commands\"\n";
}

std::string OptionsSection(const std::vector<OptionSpec>& options) {
  std::string s = ".SH OPTIONS\n";
  for (const auto& o : options) {
    s += ".TP\n";
    if (o.short_name) s += "\\fB\\-" + std::string(1, o.short_name) + "\\fR, ";
    s += "\\fB\\-\\-" + Roff(o.name) + "\\fR";
    if (!o.value.empty()) s += " \\fI" + Roff(o.value) + "\\fR";
    s += "\n" + Roff(o.help) + "\n";
  }
  s += ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nshow the help text and exit\n";
  return s;
}

// The details of a command: paragraphs kept, lines of one paragraph flowed by the formatter
// except where a line is indented (a table of codes), which stays as it is.
std::string Details(const std::string& details) {
  std::string s;
  std::istringstream in(details);
  std::string line;
  // True between a written .nf and its .fi. Each way out of an indented block must write the .fi,
  // or the text after it would stay unfilled.
  bool verbatim = false;
  while (std::getline(in, line)) {
    const bool indented = !line.empty() && line[0] == ' ';
    if (line.empty()) {
      if (verbatim) s += ".fi\n";
      verbatim = false;
      s += ".PP\n";
      continue;
    }
    // The exit codes start a paragraph of their own.
    if (!verbatim && (line.rfind("Exit codes", 0) == 0 || line.rfind("exit codes", 0) == 0)) s += ".PP\n";
    // Filling switches only where the indentation changes: for lines plain, indented, indented,
    // plain, .nf goes before the second and .fi before the fourth.
    if (indented && !verbatim) s += ".nf\n";
    if (!indented && verbatim) s += ".fi\n";
    verbatim = indented;
    s += Roff(line) + "\n";
  }
  // The text may end inside an indented block, and CommandPage adds further sections right after
  // it.
  if (verbatim) s += ".fi\n";
  return s;
}

std::string CommandPage(const Command& c, const std::string& version) {
  std::string s = Header("zark-" + c.name, version);
  s += ".SH NAME\nzark\\-" + Roff(c.name) + " \\- " + Roff(c.summary) + "\n";
  s += ".SH SYNOPSIS\n.B zark\n" + Roff(c.usage) + "\n";
  s += ".SH DESCRIPTION\n" + Roff(c.summary) + ".\n";
  if (!c.details.empty()) s += ".PP\n" + Details(c.details);
  s += OptionsSection(c.options);
  s += ".SH SEE ALSO\n.BR zark (1)\n";
  return s;
}

std::string MainPage(const std::string& version) {
  std::string s = Header("zark", version);
  s += ".SH NAME\nzark \\- password\\-based file encryption\n";
  s += ".SH SYNOPSIS\n.B zark\n\\fICOMMAND\\fR [\\fIOPTIONS\\fR] \\fIARGS\\fR...\n.br\n";
  s += ".B zark\n\\-\\-help | \\-\\-version\n";
  s += ".SH DESCRIPTION\n" + Details(kDescription);
  s += ".SH COMMANDS\n";
  for (const auto& c : Commands()) s += ".TP\n.B " + Roff(c.name) + "\n" + Roff(c.summary) + "\n";
  s += ".SH EXIT STATUS\n0 done, 1 failed, 2 bad command line, 3 no password source, 4 cancelled, 5 some\n"
       "items failed; each command's page lists its own codes.\n";
  s += ".SH SEE ALSO\n";
  for (std::size_t i = 0; i < Commands().size(); ++i)
    s += ".BR zark\\-" + Roff(Commands()[i].name) + " (1)" + (i + 1 < Commands().size() ? "," : "") + "\n";
  return s;
}

// The result starts with a space, which BashCompletion drops with substr(1). The options of
// PasswordOptions alone give " --password-file --password-fd --help -h".
std::string LongOptions(const Command& c) {
  std::string s;
  for (const auto& o : c.options) {
    s += " --" + o.name;
    if (o.short_name) s += " -" + std::string(1, o.short_name);
  }
  return s + " --help -h";
}

// The options that take a value, as "--a|--b|-c" for a bash case pattern.
std::string ValueOptions(const Command& c) {
  std::string s;
  for (const auto& o : c.options) {
    if (o.value.empty()) continue;
    s += (s.empty() ? "--" : "|--") + o.name;
    if (o.short_name) s += "|-" + std::string(1, o.short_name);
  }
  return s;
}

std::string BashCompletion() {
  std::string names;
  // The leading space of the first name is dropped by substr(1) below. The table must hold at
  // least one command, since substr(1) on an empty string throws.
  for (const auto& c : Commands()) names += " " + c.name;
  std::string s =
      "# bash completion for zark, made from its command table.\n"
      "_zark() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  if (( COMP_CWORD == 1 )); then\n"
      "    COMPREPLY=($(compgen -W \"" +
      names.substr(1) +
      " --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local opts= takes=\n"
      "  case ${COMP_WORDS[1]} in\n";
  for (const auto& c : Commands()) {
    // Names go into the script unescaped, so the table's names must hold no characters special to
    // the shell.
    s += "    " + c.name + ") opts=\"" + LongOptions(c).substr(1) + "\"";
    const std::string v = ValueOptions(c);
    if (!v.empty()) s += "; takes=\"" + v + "\"";
    s += " ;;\n";
  }
  // Bars around both the list and the previous word make only whole names match: --password is not
  // found in --password-file|--password-fd.
  s += "  esac\n"
       "  # After an option that takes a value, offer file names.\n"
       "  if [[ -n $takes && \"|$takes|\" == *\"|$prev|\"* ]]; then\n"
       "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       "  elif [[ $cur == -* ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
       "  else\n"
       "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       "  fi\n"
       "}\n"
       "complete -o filenames -o bashdefault -F _zark zark\n";
  return s;
}

// Text inside a zsh description: no brackets, colons or quotes that _arguments would read.
std::string ZshText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\' || c == '`' || c == '$') out += '\\';
    // A single-quoted shell string cannot hold a quote, so it is closed, an escaped quote added
    // and the string opened again: don't becomes don'\''t.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

std::string ZshCompletion() {
  std::string s =
      "#compdef zark\n"
      "# zsh completion for zark, made from its command table.\n"
      "_zark() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  // _describe splits an entry at its first unescaped colon, so the separator is added outside
  // ZshText, which escapes the colons within the texts.
  for (const auto& c : Commands()) s += "    '" + ZshText(c.name) + ":" + ZshText(c.summary) + "'\n";
  s += "  )\n"
       "  if (( CURRENT == 2 )); then\n"
       "    _describe -t commands 'zark command' commands\n"
       "    return\n"
       "  fi\n"
       "  case $words[2] in\n";
  for (const auto& c : Commands()) {
    s += "    " + c.name + ")\n      _arguments \\\n";
    for (const auto& o : c.options) {
      const std::string help = ZshText(o.help);
      // A value named FILE gives :FILE:_files, a message and the action that completes file names.
      // Without this part zsh takes the option as a plain switch.
      const std::string value = o.value.empty() ? "" : ":" + ZshText(o.value) + ":_files";
      // The braces stand outside the quotes so that zsh expands them into one spec for each form;
      // the list in parentheses stops it offering one form after the other was given.
      if (o.short_name)
        s += "        '(-" + std::string(1, o.short_name) + " --" + o.name + ")'{-" +
             std::string(1, o.short_name) + ",--" + o.name + "}'[" + help + "]" + value + "' \\\n";
      else
        s += "        '--" + o.name + "[" + help + "]" + value + "' \\\n";
    }
    // Each option line above ends in a backslash, so the _arguments call needs a last line without
    // one; the file operand is that line.
    s += "        '(- *)'{-h,--help}'[show the help text]' \\\n"
         "        '*:file:_files'\n"
         "      ;;\n";
  }
  // The closing call is needed because zsh autoloads the file as the body of _zark: the first use
  // defines the function and must also run it.
  s += "  esac\n"
       "}\n"
       "_zark \"$@\"\n";
  return s;
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a full disk may show only here. The test comes after it and
  // covers opening, writing and closing alike.
  out.close();
  if (!out) {
    Error("cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace

int WriteManual(const std::string& folder, const std::string& version) {
  bool ok = Write(folder + "/zark.1", MainPage(version));
  // Write stands left of && so that it runs even after an earlier failure: the remaining files are
  // still tried, and one failure is enough for kExitFailure. The folder must exist already, as
  // opening a file does not create it.
  for (const auto& c : Commands())
    ok = Write(folder + "/zark-" + c.name + ".1", CommandPage(c, version)) && ok;
  ok = Write(folder + "/zark.bash", BashCompletion()) && ok;
  ok = Write(folder + "/_zark", ZshCompletion()) && ok;
  return ok ? kExitOk : kExitFailure;
}

}  // namespace zk::cli
