// zark encrypt: the command as a user runs it, with a private per-test service.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "cli/zark_fixture.h"

namespace fs = std::filesystem;
using zk::test::RunZark;
using zk::test::WriteFile;
using zk::test::ZarkRun;

namespace {

// Each test gets its own service socket and database (started on demand by zark, stopped at
// the end).
class ZarkEncrypt : public zk::test::ZarkFixture {
 protected:
  std::string Pw() { return P("pw"); }
};

TEST_F(ZarkEncrypt, PrintsTheVolumesMadeAndDeletesOnRequest) {
  fs::create_directories(dir_ / "photos" / "2024");
  WriteFile(dir_ / "photos" / "2024" / "a.jpg", zk::test::RandomBytes(3 * 1048576, 1));
  WriteFile(dir_ / "report.doc", "text");
  auto r = Zark({"encrypt", "--password-file", Pw(), "--split", "1", "--disguise", "default", "--delete",
                 (dir_ / "photos").string(), (dir_ / "report.doc").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string d = dir_.path().string();
  EXPECT_EQ(r.out,
            d + "/photos_1.jpg\n" + d + "/photos_2.jpg\n" + d + "/photos_3.jpg\n" + d + "/report_doc.jpg\n");
  EXPECT_NE(r.err.find("deleted " + d + "/photos"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "photos"));
  EXPECT_FALSE(fs::exists(dir_ / "report.doc"));
}

TEST_F(ZarkEncrypt, ExitCodesOfFailures) {
  WriteFile(dir_ / "f.txt", "x");
  WriteFile(dir_ / "empty.txt", "");
  const std::string f = (dir_ / "f.txt").string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"encrypt", "--password-file", Pw(), "--layout", "zip", f}, 2},
      {{"encrypt", "--password-file", Pw()}, 2},
      {{"encrypt", "--password-file", Pw(), "--disguise", (dir_ / "none.jpg").string(), f}, 19},
      {{"encrypt", "--password-file", Pw(), (dir_ / "empty.txt").string()}, 21},
      {{"encrypt", "--password-file", Pw(), (dir_ / "missing").string()}, 1},
  };
  for (const auto& c : cases) {
    auto r = Zark(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "f_txt.zf4"));
  }
  // --out puts the container elsewhere; the stream layout is accepted.
  auto r =
      Zark({"encrypt", "--password-file", Pw(), "--layout", "stream", "--out", (dir_ / "o").string(), f});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, (dir_ / "o" / "f_txt.zf4").string() + "\n");
  EXPECT_TRUE(fs::exists(dir_ / "f.txt"));
}

// Jobs of several processes at once share the stored lists; each command acts on its own
// job's lists only, and leaves none of the user's paths in the store.
TEST_F(ZarkEncrypt, ConcurrentDeletesTouchOnlyTheirOwnSources) {
  constexpr int kJobs = 6;
  std::vector<fs::path> sources;
  for (int i = 0; i < kJobs; ++i) {
    sources.push_back(dir_ / ("src" + std::to_string(i) + ".bin"));
    WriteFile(sources.back(), zk::test::RandomBytes(256 * 1024, static_cast<uint32_t>(i + 1)));
  }
  ASSERT_EQ(Zark({"service", "start"}).exit_code, 0);
  std::vector<zk::test::ZarkResult> results(kJobs);
  std::vector<std::thread> threads;
  for (int i = 0; i < kJobs; ++i)
    threads.emplace_back([&, i] {
      results[i] = Zark({"encrypt", "--password-file", Pw(), "--delete", sources[i].string()});
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kJobs; ++i) {
    const auto& r = results[static_cast<std::size_t>(i)];
    const std::string container = (dir_ / ("src" + std::to_string(i) + "_bin.zf4")).string();
    EXPECT_EQ(r.exit_code, 0) << i << ": " << r.err;
    EXPECT_EQ(r.out, container + "\n") << i;
    EXPECT_EQ(r.err, "zark: deleted " + sources[i].string() + "\n") << i;
    EXPECT_TRUE(fs::exists(container)) << i;
    EXPECT_FALSE(fs::exists(sources[i])) << i;
  }
  auto stored = Zark({"registry", "list"});
  EXPECT_EQ(stored.out.find(dir_.path().string()), std::string::npos) << stored.out;
}

// A full disk is named as such by encrypt, extract and decrypt, and what was half-written is
// removed. The disk is a tmpfs of 1 MiB, which needs the right to mount.
TEST_F(ZarkEncrypt, FullDiskIsToldAndLeavesNothingHalfWritten) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN): " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  WriteFile(dir_ / "big.bin", zk::test::RandomBytes(2000000, 7));
  ASSERT_EQ(Zark({"encrypt", "-q", "--password-file", Pw(), (dir_ / "big.bin").string()}).exit_code, 0);
  const std::string c = (dir_ / "big_bin.zf4").string();

  const struct {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {{"encrypt", "--password-file", Pw(), "--out", small.string(), (dir_ / "big.bin").string()},
       "no space left in"},
      {{"extract", "--password-file", Pw(), "--out", small.string() + "/", c, "big.bin"}, "no space left in"},
      {{"decrypt", "--password-file", Pw(), "--out", small.string(), c}, "the disk is full"},
  };
  for (const auto& k : cases) {
    auto r = Zark(k.args);
    EXPECT_EQ(r.exit_code, 15) << k.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(k.words), std::string::npos) << k.args[0] << ": " << r.err;
    if (k.args[0] != "decrypt") {  // decrypt keeps what it restored
      EXPECT_TRUE(fs::is_empty(small)) << k.args[0];
    }
    for (const auto& e : fs::directory_iterator(small)) fs::remove_all(e.path());
  }
}

// Standard input in, standard output out: a pipe through a container, and nothing of the
// plaintext left on disk beside it.
TEST_F(ZarkEncrypt, StandardInputToAContainerAndBack) {
  const std::string data(100000, 'p');
  ZarkRun run =
      Run({"encrypt", "--password-file", Pw(), "--name", "notes.txt", "--out", (dir_ / "o").string(), "-"});
  run.input = data;
  fs::create_directories(dir_ / "o");
  auto r = RunZark(run);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, (dir_ / "o" / "notes_txt.zf4").string() + "\n");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "o")) files += !e.path().empty();
  EXPECT_EQ(files, 1u);  // the container only
  auto back = Zark({"decrypt", "--stdout", "--password-file", Pw(), (dir_ / "o" / "notes_txt.zf4").string()});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out, data);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"encrypt", "--password-file", Pw(), "-"},
           {"encrypt", "--password-file", Pw(), "--name", "../x", "-"},
           {"encrypt", "--password-file", Pw(), "--name", "x", (dir_ / "pw").string()}})
    EXPECT_EQ(Zark(args).exit_code, 2) << args[3];
}

}  // namespace
