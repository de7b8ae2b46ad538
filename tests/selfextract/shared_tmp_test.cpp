// Jobs on files kept in the shared /tmp: the engine's scratch files live in a private folder
// of their own, so nothing a user keeps in /tmp is taken for one of them, and a folder that
// someone else made under the private folder's name stops nobody.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli/run_zark.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::RunZark;
using zk::test::WriteFile;
using zk::test::ZarkRun;

namespace {

class SharedTmp : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/zark-shared-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    sock_ = zk::test::BuildDir() / "sock" / ("tmp" + std::to_string(::getpid()));
    fs::create_directories(sock_.parent_path());
    WriteFile(dir_ / "pw", std::string("secret\n"));
  }
  void TearDown() override {
    Zark({"service", "stop"});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // zark with a private service and TMPDIR as given (nullopt: unset).
  zk::test::ZarkResult Zark(std::vector<std::string> args, std::optional<std::string> tmpdir = std::nullopt,
                            const std::string& program = "") {
    ZarkRun run;
    run.program = program;
    run.args = std::move(args);
    run.env["ZARK_SERVICE_SOCKET"] = sock_.string();
    run.env["ZARK_SERVICE_DATABASE"] = sock_.string() + ".db";
    run.env["TMPDIR"] = tmpdir;
    return RunZark(run);
  }
  static void MakeTree(const fs::path& root) {
    fs::create_directories(root / "sub");
    WriteFile(root / "a.txt", std::string("kept in /tmp"));
    WriteFile(root / "sub" / "b.bin", zk::test::RandomBytes(70000, 5));
  }
  static void ExpectSameTree(const fs::path& a, const fs::path& b) {
    ASSERT_TRUE(fs::is_directory(b)) << b;
    EXPECT_EQ(ReadFile(a / "a.txt"), ReadFile(b / "a.txt"));
    EXPECT_EQ(ReadFile(a / "sub" / "b.bin"), ReadFile(b / "sub" / "b.bin"));
  }
  // Encrypts dir_/<name>, restores it into dir_/<name>-out and checks the files; the same
  // through a self-decrypting program.
  void RoundTrip(const std::string& name, std::optional<std::string> tmpdir) {
    const fs::path src = dir_ / name, out = dir_ / (name + "-out");
    MakeTree(src);
    const std::string pw = (dir_ / "pw").string();
    auto enc = Zark({"encrypt", "-q", "--password-file", pw, "--no-progress", src.string()}, tmpdir);
    ASSERT_EQ(enc.exit_code, 0) << name << ": " << enc.err;
    auto dec = Zark(
        {"decrypt", "--password-file", pw, "--no-progress", "--out", out.string(), src.string() + ".zf4"},
        tmpdir);
    ASSERT_EQ(dec.exit_code, 0) << name << ": " << dec.err;
    ExpectSameTree(src, out / name);

    auto sfx = Zark({"encode", "--sfx", "--text1", "hello", "--password-file", pw, "--no-progress", "--name",
                     name + "-prog", src.string()},
                    tmpdir);
    ASSERT_EQ(sfx.exit_code, 0) << name << ": " << sfx.err;
    fs::create_directories(out / "prog");
    auto ran = Zark({"--password-file", pw, "--no-progress", "--out", (out / "prog").string()}, tmpdir,
                    (dir_ / (name + "-prog.exe")).string());
    ASSERT_EQ(ran.exit_code, 0) << name << ": " << ran.err;
    ExpectSameTree(src, out / "prog" / name);
  }

  fs::path dir_, sock_;
};

}  // namespace

TEST_F(SharedTmp, ContainersKeptInTmpEncryptAndRestore) {
  RoundTrip("tmpdir-unset", std::nullopt);
  RoundTrip("tmpdir-tmp", "/tmp");
  RoundTrip("tmpdir-own", (zk::test::BuildDir() / "test-tmp").string());
}

TEST_F(SharedTmp, FolderOfAnotherUserUnderThePrivateNameStopsNobody) {
  // Someone else made zark-<uid> first, open to all, with a planted stub copy in it.
  const fs::path base = dir_ / "base";
  const fs::path squatted = base / ("zark-" + std::to_string(::geteuid()));
  fs::create_directories(squatted);
  WriteFile(squatted / "KVHeadJ.exe", std::string("planted"));
  if (::chown(squatted.c_str(), 4242, 4242) != 0 ||
      ::chown((squatted / "KVHeadJ.exe").c_str(), 4242, 4242) != 0)
    GTEST_SKIP() << "giving a folder to another user needs root";
  ::chmod(squatted.c_str(), 0777);

  RoundTrip("squatted", base.string());
  EXPECT_EQ(ReadFile(squatted / "KVHeadJ.exe"), std::vector<uint8_t>({'p', 'l', 'a', 'n', 't', 'e', 'd'}));
  // Each job used a fresh private folder beside it and took it away again.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(base)) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{squatted});
}
