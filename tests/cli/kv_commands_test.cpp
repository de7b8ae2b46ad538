// zark protect / unprotect / text as a user runs them (the password from a file, no terminal).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "run_zark.h"
#include "support/scratch.h"

namespace {

using zk::test::RunZark;
namespace fs = std::filesystem;

// Runs zark protect, unprotect and text with password files and checks exit codes, messages and
// the bytes that come back. Each test has a scratch folder of its own, but the steps inside a test
// build on each other: the files protected at the start are restored, restored again and finally
// used up by wrong passwords. Describe joins the exit code and both output streams into the text
// shown when a check fails.
std::string Describe(const zk::test::ZarkResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

TEST(ZarkProtect, FoldersAndFilesRoundTripWithTheirOptions) {
  zk::test::ScratchDir dir;
  zk::test::WriteFile(dir / "pw", std::string("kv secret\n"));
  zk::test::WriteFile(dir / "bad", std::string("not it\n"));
  fs::create_directories(dir / "docs" / "sub");
  zk::test::WriteFile(dir / "docs" / "a.txt", std::string(60000, 't'));
  zk::test::WriteFile(dir / "docs" / "sub" / "b.bin", zk::test::RandomBytes(50000, 3));
  zk::test::WriteFile(dir / "single.dat", zk::test::RandomBytes(1234, 4));
  const std::string pw = (dir / "pw").string(), bad = (dir / "bad").string();

  // One call makes two protected files with the same options; the limit of two attempts is tried
  // out on single_dat.zf4 further down.
  auto r = RunZark({"protect", "-z", "--attempts", "2", "--password-file", pw, (dir / "docs").string(),
                    (dir / "single.dat").string()});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  ASSERT_TRUE(fs::exists(dir / "docs.zf4"));
  // The dot of a file's name becomes an underscore, so single.dat gives single_dat.zf4.
  ASSERT_TRUE(fs::exists(dir / "single_dat.zf4"));

  // A destination that does not exist yet is made.
  r = RunZark(
      {"unprotect", "--password-file", pw, "-o", (dir / "out").string(), (dir / "docs.zf4").string()});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  // The same size and seed give the same bytes again, so no copy of the original is kept.
  EXPECT_EQ(zk::test::ReadFile(dir / "out" / "docs" / "sub" / "b.bin"), zk::test::RandomBytes(50000, 3));
  // Restoring again: never keeps the files (16), all replaces them.
  r = RunZark({"unprotect", "--overwrite", "never", "--password-file", pw, "-o", (dir / "out").string(),
               (dir / "docs.zf4").string()});
  EXPECT_EQ(r.exit_code, 16) << Describe(r);
  r = RunZark({"unprotect", "--overwrite", "all", "--password-file", pw, "-o", (dir / "out").string(),
               (dir / "docs.zf4").string()});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);

  // Two wrong passwords use up the two attempts; then even the right one is refused.
  for (int i = 0; i < 2; ++i) {
    r = RunZark({"unprotect", "--password-file", bad, "-o", (dir / "out").string(),
                 (dir / "single_dat.zf4").string()});
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
  }
  r = RunZark(
      {"unprotect", "--password-file", pw, "-o", (dir / "out").string(), (dir / "single_dat.zf4").string()});
  // Exit code 1, not 10: used-up attempts are told apart from a wrong password.
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  // The out folder exists since docs was restored, so only the file itself can show that nothing
  // came out.
  EXPECT_FALSE(fs::exists(dir / "out" / "single.dat"));

  // A bad command line ends with 2, an input that is missing or is no protected file with 1.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } errors[] = {
      {{"protect", "--attempts", "0", "--password-file", pw, (dir / "single.dat").string()}, 2, "--attempts"},
      {{"protect", "--password-file", pw, (dir / "missing").string()}, 1, "no such file"},
      {{"unprotect", "--password-file", pw, (dir / "pw").string()}, 1, "cannot restore"},
      {{"unprotect"}, 2, "usage"},
  };
  for (const auto& e : errors) {
    r = RunZark(e.args);
    EXPECT_EQ(r.exit_code, e.code) << Describe(r);
    EXPECT_NE(r.err.find(e.message), std::string::npos) << Describe(r);
  }
}

TEST(ZarkText, EncryptsAndDecryptsStreamsInBothForms) {
  zk::test::ScratchDir dir;
  zk::test::WriteFile(dir / "pw", std::string("text pw\n"));
  zk::test::WriteFile(dir / "bad", std::string("other\n"));
  const std::string pw = (dir / "pw").string();
  // Holds a line break and multi-byte characters and has no newline at its end, so any change on
  // the way shows.
  const std::string message = "a note\nwith two lines and 日本語";
  for (bool aes : {false, true}) {
    SCOPED_TRACE(aes);
    std::vector<std::string> enc = {"text", "encrypt", "--password-file", pw};
    std::vector<std::string> dec = {"text", "decrypt", "--password-file", pw};
    if (aes) {
      enc.push_back("--aes");
      dec.push_back("--aes");
    }
    auto r = RunZark(enc, message);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    const std::string text = r.out;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The final newline is left out; the rest may hold only letters, digits, '-' and '_'. The cast
    // is needed because isalnum is undefined for negative char values.
    for (char c : text.substr(0, text.size() - 1))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    // The text goes back with its newline, so decrypt has to accept one at the end.
    r = RunZark(dec, text);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, message);
    // Index 3 is the password file in both forms, because --aes is appended after it.
    dec[3] = (dir / "bad").string();
    r = RunZark(dec, text);
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
  }
}

}  // namespace
