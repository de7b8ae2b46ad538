// The password reader's parts on their own: first-line reading, code page names and the
// setting, and the conversion to the ANSI code page.
#include "password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/scratch.h"

namespace zk::cli {
namespace {

// Tests the path of a password from its source to the bytes of an ANSI code page: reading one line
// from a descriptor, finding the code page in the environment or a settings file, and converting
// the line or refusing it with a reason. The same refusal is checked for hints and file names. Str
// and Sec turn a Secret into a string and back so that results can be compared, and EnvOverride
// keeps changes to the environment inside one scope.
std::string Str(const Secret& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size()); }

Secret Sec(const std::string& s) {
  Secret out;
  // Passing the length keeps zero bytes inside the text.
  out.Append(s.data(), s.size());
  return out;
}

// Sets or removes an environment variable for the length of a scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    // Copied at once, because the pointer from getenv may no longer hold the old value after
    // setenv.
    if (const char* old = getenv(name)) old_ = old;
    // Null removes the variable and "" sets it to nothing; the settings test uses both.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that was not set before is removed again, not left empty.
  ~EnvOverride() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ReadFirstLine, TakesTheFirstLineAndLeavesTheRestUnread) {
  struct Case {
    // A carriage return is dropped only right before the newline or the end: "a\rb\r\n" gives
    // "a\rb". Spaces and tabs stay, as they may belong to the password.
    std::string written, line, rest;
  } cases[] = {
      {"secret\n", "secret", ""},
      {"secret\r\n", "secret", ""},
      {"secret", "secret", ""},
      {"secret\r", "secret", ""},
      {"one\ntwo\n", "one", "two\n"},
      {"one\r\ntwo\r\n", "one", "two\r\n"},
      {"  spaced\t \n", "  spaced\t ", ""},
      {"a\rb\r\n", "a\rb", ""},
      {std::string("\xff\0z\n", 4), std::string("\xff\0z", 3), ""},
      {"\n", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Bytes taken from a pipe cannot be put back, so reading past the line would show as a shorter
    // rest.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Nobody reads yet, which works because these few bytes fit into the pipe's buffer.
    ASSERT_EQ(write(p[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    // Closed before reading; otherwise a line without a newline would wait for an end that does
    // not come.
    close(p[1]);
    Secret line;
    std::string error;
    EXPECT_TRUE(ReadFirstLine(p[0], line, error)) << error;
    EXPECT_EQ(Str(line), c.line) << "written: " << c.written;
    char rest[64];
    ssize_t n = read(p[0], rest, sizeof rest);
    EXPECT_EQ(std::string(rest, n > 0 ? static_cast<std::size_t>(n) : 0), c.rest) << "written: " << c.written;
    close(p[0]);
  }
}

TEST(ReadFirstLine, RefusesOverlongLinesAndReadErrors) {
  zk::test::ScratchDir dir;
  zk::test::WriteFile(dir / "long", std::string(kMaxPasswordLine + 1, 'x') + "\n");
  // The limit itself is still accepted; one character more is refused.
  zk::test::WriteFile(dir / "fits", std::string(kMaxPasswordLine, 'x') + "\n");
  Secret line;
  std::string error;
  int fd = open((dir / "fits").c_str(), O_RDONLY);
  EXPECT_TRUE(ReadFirstLine(fd, line, error));
  EXPECT_EQ(line.size(), kMaxPasswordLine);
  close(fd);

  fd = open((dir / "long").c_str(), O_RDONLY);
  EXPECT_FALSE(ReadFirstLine(fd, line, error));
  EXPECT_NE(error.find("longer than"), std::string::npos) << error;
  // `line` still held the accepted password, so this shows that a refusal empties it.
  EXPECT_TRUE(line.empty());
  close(fd);

  fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // reading a folder fails
  EXPECT_FALSE(ReadFirstLine(fd, line, error));
  EXPECT_FALSE(error.empty());
  close(fd);
}

TEST(Codepage, IconvNames) {
  struct Case {
    int codepage;
    const char* name;
  } cases[] = {{932, "CP932"}, {1252, "CP1252"}, {65001, "UTF-8"}, {936, "CP936"}, {1251, "CP1251"}};
  // The name is CP and the number, except that 65001 becomes UTF-8.
  for (const auto& c : cases) EXPECT_EQ(CodepageCharset(c.codepage), c.name);
}

TEST(Codepage, SettingFromEnvironmentAndFiles) {
  zk::test::ScratchDir dir;
  std::filesystem::create_directories(dir / "config" / "zark");
  zk::test::WriteFile(dir / "config" / "zark" / "settings",
                      "# site settings\nansi-codepage = 1251\nansi-codepage = 65001  # the last wins\n");
  std::filesystem::create_directories(dir / "empty");
  // Points to a folder without settings, so the tester's own file cannot change the results.
  EnvOverride home("HOME", (dir / "empty").c_str());
  struct Case {
    const char* env;  // ZARK_ANSI_CODEPAGE, or null for unset
    const char* xdg;  // XDG_CONFIG_HOME below the scratch folder
    // The environment goes before the file, and 932 is used when neither is set. A bad value in
    // the environment is an error even when the file has a good one, as "932x" shows. Hexadecimal
    // is read too: 0x3A4 is 768 + 160 + 4 = 932.
    std::optional<int> expected;
  } cases[] = {
      {nullptr, "empty", 932},
      {"1252", "empty", 1252},
      {nullptr, "config", 65001},
      {"936", "config", 936},
      {"", "empty", 932},
      {"abc", "empty", std::nullopt},
      {"932x", "config", std::nullopt},
      {"-5", "empty", std::nullopt},
      {"0x3A4", "empty", 932},  // read the way the engine reads it
      {"0x", "empty", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvOverride env("ZARK_ANSI_CODEPAGE", c.env);
    // The path is a temporary, which is enough because setenv copies it inside the constructor.
    EnvOverride xdg("XDG_CONFIG_HOME", (dir / c.xdg).c_str());
    std::string error;
    auto got = AnsiCodepage(error);
    EXPECT_EQ(got, c.expected) << "env " << (c.env ? c.env : "(unset)") << ", config " << c.xdg;
    if (!c.expected) {
      EXPECT_NE(error.find("not a code page number"), std::string::npos) << error;
    }
  }
}

TEST(ConvertPassword, ConvertsOrRefusesWithoutDroppingAnything) {
  std::string ascii;
  // The 95 printable ASCII characters, backslash and tilde among them, must come out unchanged in
  // every code page tried.
  for (char c = ' '; c <= '~'; ++c) ascii += c;
  struct Case {
    std::string in;
    const char* from;
    int codepage;
    std::optional<std::string> out;  // nothing: refused
    // Empty by default, so the accepted cases can leave it out.
    const char* message = "";
  } cases[] = {
      {ascii, "UTF-8", 932, ascii},
      {ascii, "UTF-8", 1252, ascii},
      {ascii, "UTF-8", 65001, ascii},
      // katakana "pasuwaado" in UTF-8 and in the Japanese ANSI code page
      {"\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89", "UTF-8", 932,
       "\x83\x70\x83\x58\x83\x8f\x81\x5b\x83\x68"},
      {"caf\xc3\xa9", "UTF-8", 1252, "caf\xe9"},
      {"caf\xc3\xa9", "UTF-8", 65001, "caf\xc3\xa9"},
      // the same katakana typed in an EUC-JP locale
      {"\xa5\xd1\xa5\xb9", "EUC-JP", 932, "\x83\x70\x83\x58"},
      {"caf\xc3\xa9", "UTF-8", 932, std::nullopt, "cannot hold"},
      {"smile\xf0\x9f\x98\x80", "UTF-8", 1252, std::nullopt, "cannot hold"},
      {"\xe3\x83\x91", "UTF-8", 1252, std::nullopt, "cannot hold"},
      {"bad\xc3", "UTF-8", 932, std::nullopt, "not valid UTF-8"},
      {"bad\xff\xfe", "UTF-8", 65001, std::nullopt, "not valid UTF-8"},
      {"abc", "UTF-8", 4242, std::nullopt, "cannot convert"},
      // Where iconv's CP932 and Windows' code page 932 part, the bytes are the Windows ones:
      // the fullwidth tilde is 81 60 there, and the wave dash, the yen sign and the minus
      // sign have no byte at all (iconv would write bytes that Windows reads as others).
      {"\xef\xbd\x9e", "UTF-8", 932, "\x81\x60"},
      {"\xe3\x80\x9c", "UTF-8", 932, std::nullopt, "cannot hold"},
      {"\xc2\xa5", "UTF-8", 932, std::nullopt, "cannot hold"},
      {"\xe2\x88\x92", "UTF-8", 932, std::nullopt, "cannot hold"},
      // characters outside the first plane travel as surrogate pairs to the engine
      {"smile\xf0\x9f\x98\x80", "UTF-8", 65001, "smile\xf0\x9f\x98\x80"},
      {"smile\xf0\x9f\x98\x80", "UTF-8", 932, std::nullopt, "cannot hold"},
  };
  for (const auto& c : cases) {
    Secret out;
    std::string error;
    bool ok = ConvertPassword(Sec(c.in), c.from, c.codepage, out, error);
    EXPECT_EQ(ok, c.out.has_value()) << c.in << " -> " << c.codepage << ": " << error;
    if (c.out) {
      EXPECT_EQ(Str(out), *c.out) << c.in << " -> " << c.codepage;
    } else {
      // No converted part may remain after a refusal, or a shortened password could be used by
      // mistake.
      EXPECT_TRUE(out.empty());
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

TEST(Secret, KeepsBytesAcrossGrowthAndMoves) {
  Secret s;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    // Cut to a byte, so 37 * 7 = 259 becomes 3. Since 7 and 256 share no factor, the 1000 rounds
    // cover each byte value, zero included.
    uint8_t b = static_cast<uint8_t>(i * 7);
    s.PushBack(b);
    expected += static_cast<char>(b);
  }
  EXPECT_EQ(Str(s), expected);
  // The argument is the number of bytes to drop from the end, not the new size: 1000 - 10 leaves
  // 990.
  s.Shrink(10);
  expected.resize(990);
  EXPECT_EQ(Str(s), expected);
  Secret moved = std::move(s);
  // The source must be empty after a move, so that the password is not held twice.
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(Str(moved), expected);
  EXPECT_TRUE(moved == Sec(expected));
  // Equal up to the last byte but one longer, so a comparison that ignored the length would fail
  // here.
  EXPECT_FALSE(moved == Sec(expected + "x"));
  moved.Clear();
  EXPECT_TRUE(moved.empty());
}

TEST(ConvertPassword, NamesTheRefusedCharacterAndTheText) {
  struct Case {
    std::string in;
    SecretKind kind;
    // Places count characters from 1, not bytes. The last character of the first case takes bytes
    // 4 and 5 and is character 4; the emoji takes four bytes and is character 1.
    const char* message;
  } cases[] = {
      // A password's character is secret: only its place is told.
      {"caf\xc3\xa9", SecretKind::kPassword, "character 4 of the password is one that code page 932 (CP932)"},
      {"\xf0\x9f\x98\x80pw", SecretKind::kPassword, "character 1 of the password"},
      {"caf\xc3\xa9", SecretKind::kHint,
       "the hint contains U+00E9 '\xc3\xa9', which code page 932 (CP932) cannot hold"},
      {"ok \xf0\x9f\x98\x80", SecretKind::kHint, "the hint contains U+1F600 '\xf0\x9f\x98\x80'"},
  };
  for (const auto& c : cases) {
    Secret out;
    std::string error;
    EXPECT_FALSE(ConvertPassword(Sec(c.in), "UTF-8", 932, out, error, c.kind));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find("ansi-codepage"), std::string::npos) << error;
    if (c.kind == SecretKind::kPassword) {
      EXPECT_EQ(error.find("U+"), std::string::npos) << error;
      // The last two bytes are the refused character in the first case and the "pw" after it in
      // the second; neither may appear in the message.
      EXPECT_EQ(error.find(c.in.substr(c.in.size() - 2)), std::string::npos) << error;
    }
  }
}

TEST(ConvertPassword, FileNamesThatTheCodePageCannotHold) {
  zk::test::ScratchDir dir;
  zk::test::WriteFile(dir / "plain.txt", std::string("x"));
  zk::test::WriteFile(dir / "caf\xc3\xa9.txt", std::string("x"));
  std::filesystem::create_directories(dir / "folder" / "sub");
  zk::test::WriteFile(dir / "folder" / "sub" / "\xe3\x83\x91.txt", std::string("x"));  // katakana: fine
  // An empty result means that the code page can hold the name.
  EXPECT_FALSE(UnheldFileName((dir / "plain.txt").string(), 932));
  // A folder is searched down to its files, and a slash at its end does no harm.
  EXPECT_FALSE(UnheldFileName((dir / "folder").string() + "/", 932));
  auto bad = UnheldFileName((dir / "caf\xc3\xa9.txt").string(), 932);
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad,
            "the file name 'caf\xc3\xa9.txt' contains U+00E9 '\xc3\xa9', which code page 932 (CP932) "
            "cannot hold; see 'ansi-codepage' in 'zark --help'");
  // The same name passes under 1252, which has this character.
  EXPECT_FALSE(UnheldFileName((dir / "caf\xc3\xa9.txt").string(), 1252));
  // Added only now, because the check of this folder above had to find nothing.
  zk::test::WriteFile(dir / "folder" / "sub" / "na\xc3\xafve.txt", std::string("x"));
  bad = UnheldFileName((dir / "folder").string(), 932);
  ASSERT_TRUE(bad);
  // The file is named from the given folder down, without the path that leads to it.
  EXPECT_NE(bad->find("'folder/sub/na\xc3\xafve.txt' contains U+00EF"), std::string::npos) << *bad;
}
}  // namespace
}  // namespace zk::cli
