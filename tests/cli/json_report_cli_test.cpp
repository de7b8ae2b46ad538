// --json of the commands that tell what they did: one object on stdout, the items of the job
// and the exit reason by name, also when the job fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli/zark_fixture.h"

namespace fs = std::filesystem;
using zk::test::WriteFile;

namespace {

// Runs zark commands with --json and compares stdout with the report each should print: whole for
// the first group, by its opening and its item for the rest. SetUp adds a wrong password file, a
// small tree and a file to wipe. The one test is a chain, so its order counts: the first encrypt
// makes the tree.zf4 that the decrypt and extract cases read, encode makes the file that decode
// reads, and protect the one that unprotect reads.
class ZarkJson : public zk::test::ZarkFixture {
 protected:
  void SetUp() override {
    ZarkFixture::SetUp();
    WriteFile(dir_ / "bad", "not it\n");
    fs::create_directories(dir_ / "tree" / "sub");
    WriteFile(dir_ / "tree" / "sub" / "a.txt", "alpha");
    WriteFile(dir_ / "gone.bin", zk::test::RandomBytes(70000, 3));
  }
};

TEST_F(ZarkJson, OneObjectWithTheItemsAndTheExitReason) {
  auto e = Zark({"encrypt", "--json", "--password-file", P("pw"), P("tree")});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  EXPECT_EQ(e.out,
            "{\"command\":\"encrypt\",\"exit_code\":0,\"exit_reason\":\"ok\",\"items\":[{\"action\":"
            "\"made\",\"path\":\"" +
                P("tree.zf4") + "\"}]}\n");
  // tree.zf4 is there from the run before, which gives --overwrite never something to keep.
  auto kept = Zark({"encrypt", "--json", "--overwrite", "never", "--password-file", P("pw"), P("tree")});
  EXPECT_EQ(kept.exit_code, 16) << kept.err;
  EXPECT_NE(kept.out.find("\"exit_reason\":\"not-overwritten\""), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find("{\"action\":\"kept\",\"path\":\"" + P("tree.zf4") + "\"}"), std::string::npos)
      << kept.out;
  // A restore that works names what it made (out/tree), while one that fails names the container
  // it could not open.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string expected;  // the whole of stdout
  } cases[] = {
      {{"decrypt", "--json", "--password-file", P("pw"), "--out", P("out"), P("tree.zf4")},
       0,
       "{\"command\":\"decrypt\",\"exit_code\":0,\"exit_reason\":\"ok\",\"items\":[{\"action\":\"restored\","
       "\"path\":\"" +
           P("out/tree") + "\"}]}\n"},
      {{"decrypt", "--json", "--password-file", P("bad"), "--out", P("out2"), P("tree.zf4")},
       10,
       "{\"command\":\"decrypt\",\"exit_code\":10,\"exit_reason\":\"wrong-password\",\"items\":[{\"action\":"
       "\"failed\",\"path\":\"" +
           P("tree.zf4") + "\",\"detail\":\"wrong password\"}]}\n"},
      {{"wipe", "--json", "--method", "3", P("gone.bin")},
       0,
       "{\"command\":\"wipe\",\"exit_code\":0,\"exit_reason\":\"ok\",\"items\":[{\"action\":\"wiped\","
       "\"path\":\"" +
           P("gone.bin") + "\",\"detail\":\"overwritten: 70000 of 70000 bytes, method 3\"}]}\n"},
      {{"wipe", "--json", "/"},
       18,
       "{\"command\":\"wipe\",\"exit_code\":18,\"exit_reason\":\"unsafe\",\"items\":[{\"action\":\"refused\","
       "\"path\":\"/\",\"detail\":\"the root or a mount point is never wiped\"}]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = Zark(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // Comparing the whole of stdout also catches a stray line before or after the object.
    EXPECT_EQ(r.out, c.expected);
  }
  // Checked after the loop because the wipe case is what removes the file.
  EXPECT_FALSE(fs::exists(dir_ / "gone.bin"));

  // Every other command that reports: one object naming the command, what it did and why it
  // exits as it does.
  const struct {
    std::vector<std::string> args;
    // Which path is reported depends on the command: extract and protect name the file they made,
    // encode its source, decode and unprotect the container they read.
    std::string action, path;
  } others[] = {
      {{"extract", "--json", "--password-file", P("pw"), "--out", P("one/"), P("tree.zf4"), "tree/sub/a.txt"},
       "restored",
       P("one/tree/sub/a.txt")},
      {{"encode", "--json", "--password-file", P("pw"), "--out-dir", P("enc"), P("tree")}, "made", P("tree")},
      {{"decode", "--json", "--password-file", P("pw"), "--out", P("dec"), P("enc/tree.zf4")},
       "restored",
       P("enc/tree.zf4")},
      {{"protect", "--json", "--password-file", P("pw"), P("tree/sub/a.txt")},
       "made",
       P("tree/sub/a_txt.zf4")},
      {{"unprotect", "--json", "--password-file", P("pw"), "--out", P("unp"), P("tree/sub/a_txt.zf4")},
       "restored",
       P("tree/sub/a_txt.zf4")},
  };
  // encode and decode get folders that exist; the output folders of extract and unprotect are not
  // made here.
  fs::create_directories(dir_ / "enc");
  fs::create_directories(dir_ / "dec");
  for (const auto& c : others) {
    SCOPED_TRACE(c.args[0]);
    auto r = Zark(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // rfind from position 0 can match only at the start, so this is a test of the prefix.
    EXPECT_EQ(r.out.rfind(
                  "{\"command\":\"" + c.args[0] + "\",\"exit_code\":0,\"exit_reason\":\"ok\",\"items\":[", 0),
              0u)
        << r.out;
    // The text stops at the quote that closes the path, so a detail may follow it.
    EXPECT_NE(r.out.find("{\"action\":\"" + c.action + "\",\"path\":\"" + c.path + "\""), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    // The first newline has to be the last character, which rules out a second line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line
  }
  // The data itself on stdout and a report there do not mix.
  EXPECT_EQ(Zark({"decrypt", "--json", "--stdout", "--password-file", P("pw"), P("tree.zf4")}).exit_code, 2);
}

}  // namespace
