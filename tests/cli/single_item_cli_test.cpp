// zark encode and zark decode with --delete and --wipe, as a user runs them: the source and
// the container go only after a success, and a wipe destroys the contents, not just a name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/run_zark.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::RunZark;
using zk::test::ScratchDir;
using zk::test::WriteFile;
using zk::test::ZarkRun;

namespace {

class SingleItemCli : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "pw", "secret\n");
    WriteFile(dir_ / "bad", "not it\n");
    fs::create_directories(dir_ / "tree" / "sub");
    data_ = zk::test::RandomBytes(150000, 61);
    WriteFile(dir_ / "tree" / "sub" / "a.bin", data_);
    WriteFile(dir_ / "tree" / "b.txt", "hello");
  }
  // zark with a temporary-files folder of the test's own (the personalised stub copy has a
  // fixed name there).
  zk::test::ZarkResult Zark(std::vector<std::string> args) {
    fs::create_directories(dir_ / "tmp");
    ZarkRun run;
    run.args = std::move(args);
    run.env["TMPDIR"] = (dir_ / "tmp").string();
    return RunZark(run);
  }
  std::string P(const std::string& name) { return (dir_ / name).string(); }
  ScratchDir dir_;
  std::vector<uint8_t> data_;
};

}  // namespace

TEST_F(SingleItemCli, EncodeAndDecodeWipeAfterSuccess) {
  // A second link to a source file and to the container shows what the wipe did to the
  // contents behind the name.
  fs::create_hard_link(dir_ / "tree" / "sub" / "a.bin", dir_ / "a.twin");
  auto made = Zark({"encode", "--wipe", "--password-file", P("pw"), "--no-progress", P("tree")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_EQ(fs::file_size(dir_ / "a.twin"), 0u);
  ASSERT_TRUE(fs::exists(dir_ / "tree.zf4"));

  fs::create_hard_link(dir_ / "tree.zf4", dir_ / "container.twin");
  const auto container_size = fs::file_size(dir_ / "tree.zf4");
  fs::create_directories(dir_ / "out");
  auto wrong = Zark(
      {"decode", "--wipe", "--password-file", P("bad"), "--no-progress", "--out", P("out"), P("tree.zf4")});
  EXPECT_EQ(wrong.exit_code, 10) << wrong.err;
  EXPECT_TRUE(fs::exists(dir_ / "tree.zf4"));
  EXPECT_EQ(fs::file_size(dir_ / "container.twin"), container_size);

  auto restored = Zark(
      {"decode", "--wipe", "--password-file", P("pw"), "--no-progress", "--out", P("out"), P("tree.zf4")});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(ReadFile(dir_ / "out" / "tree" / "sub" / "a.bin"), data_);
  EXPECT_FALSE(fs::exists(dir_ / "tree.zf4"));
  EXPECT_EQ(fs::file_size(dir_ / "container.twin"), 0u);
}

TEST_F(SingleItemCli, WipeWithAProgramAndRefusals) {
  // With --sfx the container gives way to the program, and the source is wiped after it.
  WriteFile(dir_ / "memo.txt", "memo");
  fs::create_hard_link(dir_ / "memo.txt", dir_ / "memo.twin");
  auto made = Zark({"encode", "--sfx", "--wipe", "--password-file", P("pw"), "--no-progress", P("memo.txt")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_TRUE(fs::exists(dir_ / "memo_txt.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "memo_txt.zf4"));
  EXPECT_FALSE(fs::exists(dir_ / "memo.txt"));
  EXPECT_EQ(fs::file_size(dir_ / "memo.twin"), 0u);

  // A refused run wipes nothing; both options at once are a usage error.
  WriteFile(dir_ / "kept.txt", "kept");
  WriteFile(dir_ / "kept_txt.zf4", "in the way");
  auto refused = Zark({"encode", "--wipe", "--overwrite", "never", "--password-file", P("pw"),
                       "--no-progress", P("kept.txt")});
  EXPECT_EQ(refused.exit_code, 16) << refused.err;
  EXPECT_EQ(ReadFile(dir_ / "kept.txt").size(), 4u);
  for (const char* command : {"encode", "decode"}) {
    auto both = Zark({command, "--wipe", "--delete", "--password-file", P("pw"), P("kept.txt")});
    EXPECT_EQ(both.exit_code, 2) << command << ": " << both.err;
  }
  EXPECT_TRUE(fs::exists(dir_ / "kept.txt"));
}
