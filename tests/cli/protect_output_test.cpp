// zark protect writes its protected file under a hidden temporary name and moves it to its
// name only when it is whole: killed at any point, the name holds the previous file or
// nothing, never a part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "cli/zark_fixture.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::RunZark;
using zk::test::WriteFile;
using zk::test::ZarkRun;

namespace {

class ProtectOutput : public zk::test::ZarkFixture {
 protected:
  void SetUp() override {
    ZarkFixture::SetUp();
    fs::create_directories(dir_ / "work" / "docs");
    for (int i = 0; i < 6; ++i)
      WriteFile(dir_ / "work" / "docs" / ("f" + std::to_string(i)), zk::test::RandomBytes(6 << 20, i));
  }
  // Bytes in the work folder's hidden temporaries.
  uint64_t TemporaryBytes() {
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "work", ec))
      if (e.path().filename().string().rfind(".zark-", 0) == 0) n += fs::file_size(e.path(), ec);
    return n;
  }
};

TEST_F(ProtectOutput, KilledProtectLeavesThePreviousFileOrNothing) {
  const fs::path output = dir_ / "work" / "docs.zf4";
  const std::string docs = (dir_ / "work" / "docs").string();
  const std::vector<std::string> protect = {
      "protect", "-y", "--no-progress", "--password-file", (dir_ / "pw").string(), docs};
  // Killed after a while (deriving the key takes some of it, then the data is written); first
  // with nothing there before, then over a previous protected file.
  for (bool previous : {false, true}) {
    std::vector<uint8_t> before;
    if (previous) {
      ASSERT_EQ(RunZark(Run(protect)).exit_code, 0);
      before = ReadFile(output);
      ASSERT_GT(before.size(), 36u << 20);
    }
    for (int ms : {30, 80, 150, 250, 400}) {
      SCOPED_TRACE(std::string(previous ? "over a previous file" : "first") + ", killed after " +
                   std::to_string(ms) + " ms");
      ZarkRun run = Run(protect);
      const auto start = std::chrono::steady_clock::now();
      run.kill_when = [&] {
        return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms);
      };
      const auto r = RunZark(run);
      if (r.exit_code != 128 + 9) continue;  // it finished first: nothing to see
      // The name holds nothing, the file from before, or (killed after the move) the new
      // file whole: it restores every file.
      if (fs::exists(output) && !(previous && ReadFile(output) == before)) {
        const fs::path back = dir_ / ("back-" + std::to_string(previous) + "-" + std::to_string(ms));
        auto u = RunZark(Run({"unprotect", "--password-file", (dir_ / "pw").string(), "--out", back.string(),
                              output.string()}));
        EXPECT_EQ(u.exit_code, 0) << u.err;
        EXPECT_EQ(ReadFile(back / "docs" / "f5"), zk::test::RandomBytes(6 << 20, 5));
      }
      for (const auto& e : fs::directory_iterator(dir_ / "work"))
        if (e.path().filename().string().rfind(".zark-", 0) == 0) fs::remove(e.path());
    }
  }
  // Unkilled, the new file replaces the old one and restores.
  ASSERT_EQ(RunZark(Run(protect)).exit_code, 0);
  EXPECT_EQ(TemporaryBytes(), 0u);
  auto r = RunZark(Run({"unprotect", "--password-file", (dir_ / "pw").string(), "--out",
                        (dir_ / "back").string(), output.string()}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "back" / "docs" / "f5"), zk::test::RandomBytes(6 << 20, 5));
}

}  // namespace
