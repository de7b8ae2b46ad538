// The password reader shared by every zark command: from --password-file, --password-fd or a
// prompt on the terminal (never from the command line), converted from the user's encoding to
// the ANSI code page the engine expects. Password bytes live only in Secret buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace zk::cli {

// A growable byte buffer for secrets: every buffer it ever used is wiped before it is
// released, so no copy of the password outlives it. Not copyable.
class Secret {
 public:
  Secret() = default;
  ~Secret() { Clear(); }
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  void Append(const void* bytes, std::size_t n);
  void PushBack(uint8_t b) { Append(&b, 1); }
  // Drops the last n bytes (wiping them).
  void Shrink(std::size_t n);
  // Sets the size; new bytes are zero.
  void Resize(std::size_t n);
  // Wipes and frees the contents.
  void Clear();

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator==(const Secret& other) const;

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The two options every command that needs a password adds to its table.
std::vector<OptionSpec> PasswordOptions();

// Why a password is wanted: encrypting asks twice at the terminal, decrypting once.
enum class PasswordUse { kEncrypt, kDecrypt };

// Longest password line accepted from a file, a descriptor or the terminal.
constexpr std::size_t kMaxPasswordLine = 65536;

// Reads the first line from fd: the bytes up to the first '\n' (or the end), without the '\n'
// and without one '\r' right before it. Reads one byte at a time so that nothing after the
// line is consumed. Returns false with a message on a read error or an over-long line.
bool ReadFirstLine(int fd, Secret& out, std::string& error);

// The iconv name of a Windows code page: 932 -> "CP932", 1252 -> "CP1252", 65001 -> "UTF-8",
// any other n -> "CP<n>".
std::string CodepageCharset(int codepage);

// The ANSI code page setting `ansi-codepage` (default 932): the environment variable
// ZARK_ANSI_CODEPAGE, then "ansi-codepage = N" in $XDG_CONFIG_HOME/zark/settings (or
// ~/.config/zark/settings), then /etc/zark/settings. Returns nothing with a message when the
// value set is not a code page number.
std::optional<int> AnsiCodepage(std::string& error);

// The encoding typed passwords arrive in: the locale's character set (after
// setlocale(LC_CTYPE, "")), taken as UTF-8 when the locale is the plain C/POSIX one.
std::string InputCharset();

// Converts a password from the from_charset encoding to the given code page. A byte sequence
// that is not valid in from_charset, or a character the code page cannot hold, is an error
// (nothing is dropped or replaced). ASCII passwords come out unchanged.
// The message names the text (kind) and where the refused character is: a hint's character
// is shown with its code point, a password's only by its place, since it is secret.
enum class SecretKind { kPassword, kHint };
bool ConvertPassword(const Secret& in, const std::string& from_charset, int codepage, Secret& out,
                     std::string& error, SecretKind kind = SecretKind::kPassword);

// For texts that are not secret (file names): when text (in charset) holds a character the
// code page cannot hold, a description such as "U+00E9 'é', which code page 932 (CP932)
// cannot hold; ..." of the first one; nothing when every character fits (or the text is
// not valid in charset, which the caller reports in its own way).
std::optional<std::string> UnheldCharacter(const std::string& text, const std::string& charset, int codepage);
// The same for the names a protected file records of item (a file, or a folder and every
// name below it): "the file name 'café.txt' contains U+00E9 'é', which ...".
std::optional<std::string> UnheldFileName(const std::string& item, int codepage);

// Writes the whole text to fd (a terminal), going on after interrupted writes; gives up
// quietly when the descriptor fails.
void WriteAll(int fd, const char* text);

// Prompts on the terminal tty_fd with echo off and reads one line. The terminal's settings
// are restored on return and when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process.
bool PromptLine(int tty_fd, const char* prompt, Secret& out, std::string& error);

// Gets the password for a command from its parsed options or the terminal and converts it to
// the ANSI code page. On failure prints the reason and returns the exit code to end with
// (kExitNoPassword when there is neither a source nor a terminal); kExitOk on success.
int GetPassword(const Args& args, PasswordUse use, Secret& out);

}  // namespace zk::cli
