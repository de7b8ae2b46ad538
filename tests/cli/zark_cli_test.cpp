// The built zark command end to end: command line handling, exit codes, password sources and
// their conversion, and zark buff round trips checked against the exports called directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_zark.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace zk::test {
namespace {

using Bytes = std::vector<uint8_t>;

// An empty part is found at position 0 of every text, so the tables below use "" where a case
// expects no particular output.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Built from the iterator range, so zero bytes in the data are kept and do not end the string.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What cfBuffEncrypt makes of data under the given password bytes.
Bytes ApiEncrypt(const std::string& password, const Bytes& data, int32_t compress) {
  // The span only points into password, which therefore has to outlive the call below.
  ZkPasswordSpan span{reinterpret_cast<const uint8_t*>(password.data()),
                      static_cast<int32_t>(password.size())};
  ZkGlobal out = nullptr;
  // Goes in as the size of the input and comes back as the size of the output, which is what the
  // copy below relies on.
  int32_t length = static_cast<int32_t>(data.size());
  static const uint8_t kNothing = 0;
  // data() of an empty vector may be null, so empty input is passed as a valid pointer with length
  // 0.
  int32_t rc = cfBuffEncrypt(&span, data.empty() ? &kNothing : data.data(), &out, &length, compress);
  Bytes result;
  if (rc == 0 && out) {
    // The block is a handle: it must be locked to get at its bytes, and the copy is taken before
    // it is unlocked and freed.
    auto* p = static_cast<const uint8_t*>(ZkGlobalLock(out));
    result.assign(p, p + length);
    ZkGlobalUnlock(out);
  }
  ZkGlobalFree(out);
  // ASSERT_EQ would not compile in a function that returns a value. After a failure the caller
  // gets an empty result and the test is already marked as failed.
  EXPECT_EQ(rc, 0);
  return result;
}

// A run of zark with the settings pinned, so that the tester's own settings play no part.
ZarkRun Pinned(std::vector<std::string> args, const ScratchDir& dir) {
  ZarkRun r;
  r.args = std::move(args);
  // No value means the variable is unset for the run, which is different from setting it to an
  // empty string. Tests that need another code page or locale overwrite these entries after
  // calling Pinned.
  r.env["ZARK_ANSI_CODEPAGE"] = std::nullopt;
  r.env["XDG_CONFIG_HOME"] = dir.path().string();
  r.env["LC_ALL"] = "C.UTF-8";
  return r;
}

// Failure text for the assertions; it includes the terminal output because prompts appear there
// and not on stderr.
std::string Describe(const ZarkResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\nstderr: " + r.err + "\ntty: " + r.tty;
}

// Each row is one command line with its exit code and a piece of text wanted on stdout and on
// stderr. Usage errors give 2, and the input and password files really exist, so a row cannot fail
// merely because one of them is missing.
TEST(ZarkCommandLine, HelpVersionAndUsageErrors) {
  ScratchDir dir;
  WriteFile(dir / "pw", "pw\n");
  WriteFile(dir / "in", "data");
  const std::string pw = (dir / "pw").string(), in = (dir / "in").string(), out = (dir / "out").string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_has, err_has;
  } cases[] = {
      {{"--help"}, 0, "buff", ""},
      {{"--version"}, 0, "zark ", ""},
      {{"buff", "--help"}, 0, "exit codes", ""},
      {{"buff", "-h"}, 0, "--password-file", ""},
      {{}, 2, "usage", ""},
      {{"nosuch"}, 2, "", "unknown command"},
      {{"buff", "--bogus", "encrypt", in, out}, 2, "", "unknown option"},
      {{"buff", "-q", "encrypt", in, out}, 2, "", "unknown option"},
      {{"buff", "encrypt", in}, 2, "", "usage"},
      {{"buff", "encrypt", in, out, "extra"}, 2, "", "usage"},
      {{"buff", "scramble", in, out, "--password-file", pw}, 2, "", "usage"},
      {{"buff", "encrypt", in, out, "--password-file"}, 2, "", "needs FILE"},
      {{"buff", "encrypt", in, out, "--password-file", pw, "--password-fd", "0"}, 2, "", "only one"},
      {{"buff", "encrypt", in, out, "--password-fd", "x"}, 2, "", "file descriptor number"},
  };
  for (const auto& c : cases) {
    auto r = RunZark(Pinned(c.args, dir));
    // Labels a failure with the first two arguments at most, for example "buff --bogus"; the empty
    // command line needs its own label because c.args[0] would not exist.
    std::string what =
        c.args.empty() ? "(no arguments)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exit_code, c.exit_code) << what << "\n" << Describe(r);
    EXPECT_TRUE(Contains(r.out, c.out_has)) << what << "\nstdout: " << r.out;
    EXPECT_TRUE(Contains(r.err, c.err_has)) << what << "\n" << Describe(r);
  }
  // One check after the loop is enough: no row may create the file, and nothing in between removes
  // it.
  EXPECT_FALSE(std::filesystem::exists(out));
}

// With no password option and no terminal the command must give up with exit code 3 and point to
// --password-file, rather than wait for input or read the password from stdin.
TEST(ZarkCommandLine, NoPasswordSourceAndNoTerminalEndsAtOnce) {
  ScratchDir dir;
  WriteFile(dir / "in", "data");
  for (const char* mode : {"encrypt", "decrypt"}) {
    // stdin carries data that must not be taken for a password
    auto run = Pinned({"buff", mode, (dir / "in").string(), (dir / "out").string()}, dir);
    run.input = "password-looking line\n";
    auto r = RunZark(run);
    EXPECT_EQ(r.exit_code, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "--password-file")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

// Each case is encrypted by the command, compared with the direct export call, then decrypted by
// the command and compared with the original. The comparison with the export catches an error that
// encryption and decryption share, which a round trip alone would hide.
TEST(ZarkBuff, RoundTripsFilesAndStreams) {
  ScratchDir dir;
  WriteFile(dir / "pw", "correct horse\n");
  const std::string pw = (dir / "pw").string();
  struct Case {
    const char* name;
    Bytes data;
    bool compress;
    bool streams;  // stdin/stdout instead of files
  } cases[] = {
      {"small", Bytes{'h', 'e', 'l', 'l', 'o'}, false, false},
      {"random", RandomBytes(300000, 1), false, true},
      {"random-z", RandomBytes(70001, 2), true, false},
      {"text-z", Bytes(200000, 'a'), true, true},
      {"two-bytes", Bytes{0, 1}, false, true},
      {"one-byte-z", Bytes{'x'}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = dir / (std::string(c.name) + ".plain");
    const auto sealed = dir / (std::string(c.name) + ".sealed");
    const auto back = dir / (std::string(c.name) + ".back");
    WriteFile(plain, c.data);
    // Decryption has to be told about compression as well, so the same option is added to both
    // runs.
    std::vector<std::string> z = c.compress ? std::vector<std::string>{"-z"} : std::vector<std::string>{};

    auto enc = Pinned({"buff", "encrypt", c.streams ? "-" : plain.string(), c.streams ? "-" : sealed.string(),
                       "--password-file", pw},
                      dir);
    enc.args.insert(enc.args.end(), z.begin(), z.end());
    if (c.streams) enc.input = Text(c.data);
    auto r = RunZark(enc);
    // A later step reads what this run made, so a failure here ends the whole test, not just this
    // case.
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    // Saves the streamed result under the same name a file run uses, so that the checks below
    // serve both kinds.
    if (c.streams) WriteFile(sealed, r.out);
    const Bytes encrypted = ReadFile(sealed);
    // Equal bytes can be expected because the same password, data and compression setting give the
    // same output. The password is given here without the newline of the file, which the command
    // must strip.
    EXPECT_EQ(encrypted, ApiEncrypt("correct horse", c.data, c.compress ? 1 : 0));
    EXPECT_NE(encrypted, c.data);

    auto dec = Pinned({"buff", "decrypt", c.streams ? "-" : sealed.string(), c.streams ? "-" : back.string(),
                       "--password-file", pw},
                      dir);
    dec.args.insert(dec.args.end(), z.begin(), z.end());
    if (c.streams) dec.input = Text(encrypted);
    r = RunZark(dec);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(c.streams ? Bytes(r.out.begin(), r.out.end()) : ReadFile(back), c.data);
  }
}

// Every failing run is aimed at a folder where "out" already holds "keep me", and that text must
// survive. This covers failures found early, such as a missing input, as well as those found only
// while decrypting.
TEST(ZarkBuff, FailuresLeaveTheOutputAlone) {
  ScratchDir dir;
  WriteFile(dir / "right", "right\n");
  WriteFile(dir / "wrong", "wrong\n");
  // Only a line end: once it is stripped, the password is empty.
  WriteFile(dir / "empty", "\n");
  // Serves both as valid input for encryption and, being random bytes that were never encrypted,
  // as the damaged data for decryption.
  WriteFile(dir / "plain", RandomBytes(5000, 3));
  WriteFile(dir / "nothing", "");
  WriteFile(dir / "onebyte", "1");
  // The wrong password case needs a buffer that is intact, so that only the password can be the
  // reason for its failure.
  auto r = RunZark(Pinned({"buff", "encrypt", "-z", (dir / "plain").string(), (dir / "sealed").string(),
                           "--password-file", (dir / "right").string()},
                          dir));
  ASSERT_EQ(r.exit_code, 0) << Describe(r);

  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@name" is the file of that name in the scratch folder
    int exit_code;
    std::string err_has;
  } cases[] = {
      {"wrong password",
       {"decrypt", "-z", "@sealed", "@out", "--password-file", "@wrong"},
       10,
       "wrong password or damaged data"},
      {"damaged data",
       {"decrypt", "-z", "@plain", "@out", "--password-file", "@right"},
       10,
       "wrong password or damaged data"},
      {"missing input", {"encrypt", "@nosuch", "@out", "--password-file", "@right"}, 1, "cannot read"},
      {"folder as input", {"encrypt", "@.", "@out", "--password-file", "@right"}, 1, "folder"},
      {"missing password file",
       {"encrypt", "@plain", "@out", "--password-file", "@nosuch"},
       1,
       "password file"},
      {"empty password", {"encrypt", "@plain", "@out", "--password-file", "@empty"}, 1, "empty"},
      {"closed descriptor",
       {"encrypt", "@plain", "@out", "--password-fd", "77"},
       1,
       "not an open file descriptor"},
      {"unwritable output",
       {"encrypt", "@plain", "@nodir/out", "--password-file", "@right"},
       1,
       "cannot write"},
      // these would encrypt to buffers that decryption cannot restore
      {"empty input",
       {"encrypt", "-z", "@nothing", "@out", "--password-file", "@right"},
       1,
       "nothing to encrypt"},
      {"one byte without -z", {"encrypt", "@onebyte", "@out", "--password-file", "@right"}, 1, "-z"},
  };
  for (const auto& c : cases) {
    // Written afresh for each case, so that one which damages the file does not make the following
    // ones fail too.
    WriteFile(dir / "out", "keep me");
    std::vector<std::string> args{"buff"};
    // Turns "@sealed" into the path of "sealed" in the scratch folder, "@." into the folder itself
    // and "@nodir/out" into a path whose parent does not exist. Other arguments pass unchanged.
    // Reading a[0] relies on no argument in the table being empty.
    for (const auto& a : c.args) args.push_back(a[0] == '@' ? (dir / a.substr(1)).string() : a);
    auto res = RunZark(Pinned(args, dir));
    EXPECT_EQ(res.exit_code, c.exit_code) << c.name << "\n" << Describe(res);
    EXPECT_TRUE(Contains(res.err, c.err_has)) << c.name << "\n" << res.err;
    EXPECT_EQ(Text(ReadFile(dir / "out")), "keep me") << c.name;
  }
  // No temporary file stays behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(Contains(e.path().filename().string(), ".zark-")) << e.path();
}

// Every source must come down to the six bytes of "s3cret": only the first line counts, and its
// line end is dropped whether it is LF, CR LF or absent. A stray CR or a second line would change
// the key and so the encrypted bytes.
TEST(ZarkPassword, SourcesGiveTheSameBytes) {
  ScratchDir dir;
  const Bytes data = RandomBytes(1000, 4);
  WriteFile(dir / "plain", data);
  WriteFile(dir / "crlf", "s3cret\r\nsecond line\r\n");
  WriteFile(dir / "bare", "s3cret");
  const Bytes expected = ApiEncrypt("s3cret", data, 0);
  struct Case {
    const char* name;
    std::vector<std::string> source;
    // Descriptor number to the text that can be read from it in the child; empty for the file
    // sources.
    std::map<int, std::string> fds;
  } cases[] = {
      {"file with CRLF", {"--password-file", (dir / "crlf").string()}, {}},
      {"file without newline", {"--password-file", (dir / "bare").string()}, {}},
      {"descriptor", {"--password-fd", "5"}, {{5, "s3cret\nmore\n"}}},
      {"descriptor with CRLF", {"--password-fd=9"}, {{9, "s3cret\r\n"}}},
  };
  for (const auto& c : cases) {
    // Output goes to stdout, so no file is left over from one case to be mistaken for the result
    // of the next.
    auto run = Pinned({"buff", "encrypt", (dir / "plain").string(), "-"}, dir);
    run.args.insert(run.args.end(), c.source.begin(), c.source.end());
    run.fds = c.fds;
    auto r = RunZark(run);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << Describe(r);
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), expected) << c.name;
  }
}

// The converted password cannot be seen from outside, so it is checked through its effect: the
// command's output must equal that of the export given the expected bytes directly.
TEST(ZarkPassword, ConvertsToTheAnsiCodePage) {
  ScratchDir dir;
  const Bytes data = RandomBytes(333, 5);
  WriteFile(dir / "plain", data);
  // katakana "pasuwaado", typed as UTF-8
  const std::string utf8 = "\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89";
  // Two bytes per character here against three in UTF-8, so 15 bytes become 10.
  const std::string cp932 = "\x83\x70\x83\x58\x83\x8f\x81\x5b\x83\x68";
  WriteFile(dir / "kana", utf8 + "\n");
  WriteFile(dir / "cafe", "caf\xc3\xa9\n");
  WriteFile(dir / "smile", "smile\xf0\x9f\x98\x80\n");
  // 0xC3 opens a two-byte UTF-8 sequence, but the line ends before the second byte.
  WriteFile(dir / "broken", "bad\xc3\n");
  struct Case {
    const char* name;
    const char* file;
    std::optional<std::string> codepage;  // ZARK_ANSI_CODEPAGE; unset gives 932
    const char* locale;
    std::optional<std::string> bytes;  // the password bytes the export must get; nothing: refused
    std::string err_has;
  } cases[] = {
      {"kana to 932", "kana", std::nullopt, "C.UTF-8", cp932, ""},
      {"kana, C locale read as UTF-8", "kana", std::nullopt, "C", cp932, ""},
      {"kana kept as UTF-8", "kana", "65001", "C.UTF-8", utf8, ""},
      {"accent to 1252", "cafe", "1252", "C.UTF-8", std::string("caf\xe9"), ""},
      {"accent not in 932", "cafe", std::nullopt, "C.UTF-8", std::nullopt, "cannot hold"},
      {"emoji not in 1252", "smile", "1252", "C.UTF-8", std::nullopt, "cannot hold"},
      {"invalid UTF-8", "broken", std::nullopt, "C.UTF-8", std::nullopt, "not valid"},
      {"bad setting", "kana", "shift-jis", "C.UTF-8", std::nullopt, "not a code page number"},
  };
  for (const auto& c : cases) {
    auto run = Pinned({"buff", "encrypt", (dir / "plain").string(), (dir / "out").string(), "--password-file",
                       (dir / c.file).string()},
                      dir);
    run.env["ZARK_ANSI_CODEPAGE"] = c.codepage;
    run.env["LC_ALL"] = c.locale;
    // A successful case leaves "out" behind, which would break the check that a refused password
    // writes nothing.
    std::filesystem::remove(dir / "out");
    auto r = RunZark(run);
    // A refused password must end the run with exit code 1 and a message, not be encrypted with a
    // replacement character in it, since the user could not tell that the password had changed.
    if (c.bytes) {
      ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << Describe(r);
      EXPECT_EQ(ReadFile(dir / "out"), ApiEncrypt(*c.bytes, data, 0)) << c.name;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << Describe(r);
      EXPECT_TRUE(Contains(r.err, c.err_has)) << c.name << "\n" << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.name;
    }
  }
}

// Plays a user at a terminal: each step waits for a text and then types its reply, and an empty
// reply only waits. Encrypting asks twice and starts over when the two differ, an empty entry is
// asked for again, and decrypting asks once.
TEST(ZarkPassword, TerminalPromptWithoutEcho) {
  ScratchDir dir;
  const Bytes data = RandomBytes(100, 6);
  WriteFile(dir / "plain", data);
  const Bytes sealed = ApiEncrypt("typed pw", data, 0);
  WriteFile(dir / "sealed", sealed);
  struct Case {
    const char* name;
    bool encrypt;
    std::vector<TtyStep> steps;
    int exit_code;
    std::string err_has;
  } cases[] = {
      {"encrypt asks twice",
       true,
       {{"Password: ", "typed pw\n"}, {"Repeat password: ", "typed pw\n"}},
       0,
       ""},
      {"mismatch then match",
       true,
       {{"Password: ", "typed pw\n"},
        {"Repeat password: ", "typo pw\n"},
        {"do not match", ""},
        {"Password: ", "typed pw\n"},
        {"Repeat password: ", "typed pw\n"}},
       0,
       ""},
      {"empty then typed",
       true,
       {{"Password: ", "\n"}, {"Password: ", "typed pw\n"}, {"Repeat password: ", "typed pw\n"}},
       0,
       ""},
      {"three mismatches",
       true,
       {{"Password: ", "a1\n"},
        {"Repeat password: ", "b1\n"},
        {"Password: ", "a2\n"},
        {"Repeat password: ", "b2\n"},
        {"Password: ", "a3\n"},
        {"Repeat password: ", "b3\n"}},
       1,
       "3 attempts"},
      {"decrypt asks once", false, {{"Password: ", "typed pw\n"}}, 0, ""},
      {"interrupted", true, {{"Password: ", "typ\x03"}}, 128 + 2, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "out");
    // Decryption starts from the buffer sealed by the export, so its case does not depend on an
    // earlier encrypting one.
    auto run = Pinned({"buff", c.encrypt ? "encrypt" : "decrypt",
                       (dir / (c.encrypt ? "plain" : "sealed")).string(), (dir / "out").string()},
                      dir);
    run.tty = c.steps;
    auto r = RunZark(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << Describe(r);
    EXPECT_TRUE(Contains(r.err, c.err_has)) << c.name << "\n" << r.err;
    // Echo is switched off for typing and must be back on however the run ends, including after
    // Ctrl-C.
    EXPECT_TRUE(r.tty_echo) << c.name << ": the terminal was left without echo";
    // "typ" begins "typed pw", "typo pw" and the interrupted input alike, so one search covers all
    // three, and none of the prompts contains it.
    EXPECT_FALSE(Contains(r.tty, "typ")) << c.name << ": the password was echoed\n" << r.tty;
    // The second prompt belongs to encrypting only, and the interrupted run ends at the first one.
    // Its exit code 130 is 128 plus 2, the number of SIGINT, which Ctrl-C (byte 3) raises.
    EXPECT_EQ(Contains(r.tty, "Repeat password: "), c.encrypt && c.exit_code != 130) << c.name;
    // Encrypting must give the export's bytes for "typed pw" and decrypting the original data;
    // after any other exit code there must be no output file.
    if (c.exit_code == 0)
      EXPECT_EQ(ReadFile(dir / "out"), c.encrypt ? sealed : data) << c.name;
    else
      EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.name;
  }
}

}  // namespace
}  // namespace zk::test
