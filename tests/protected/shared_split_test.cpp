// The split threshold is one process-wide value: the split size a list job takes from the
// host's RestoreInfo also splits the protected files written after it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "daemon_fixture.h"
#include "format/split_threshold.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace {

namespace fs = std::filesystem;

TEST(SharedSplitThreshold, ListJobSplitSizeSplitsProtectedFolders) {
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());
  const uint64_t saved = zk::format::SplitThreshold();

  // A list job with a split size of 1 MiB.
  zk::test::WriteFile(dir / "small.txt", std::string("small"));
  ZkRestoreInfo info{};
  const int32_t mib = 1;
  std::memcpy(info.bytes + 1024, &mib, sizeof mib);
  const std::u16string small = (dir / "small.txt").u16string();
  const char16_t* items[] = {small.c_str()};
  ZkStringList list{1, items};
  ASSERT_EQ(cfEncryptProcess(&list, "pw", 0, 0, 0, 21 << 24, 0, &info), 0);
  EXPECT_EQ(zk::format::SplitThreshold(), uint64_t{1} << 20);

  // A folder of 2.5 MiB protected with one-digit volume numbers: volumes after 1 MiB of full
  // chunks each (the earlier default of 2000 MiB would give one file).
  const fs::path folder = dir / "album";
  fs::create_directories(folder);
  const auto data = zk::test::RandomBytes(2621440, 12);
  zk::test::WriteFile(folder / "big.bin", data);
  const std::u16string path = folder.u16string();
  const std::u16string base = dir.path().u16string();
  const int32_t rc = KvEncrypt(path.c_str(), "pw", -2, 1 << 1, 0, 0, 0, 0, base.c_str());
  zk::format::SetSplitThreshold(saved);
  ASSERT_EQ(rc, 1);
  EXPECT_TRUE(fs::exists(dir / "album_zf41"));
  EXPECT_TRUE(fs::exists(dir / "album_zf42"));
  EXPECT_FALSE(fs::exists(dir / "album_zf43"));

  const fs::path out = dir / "out";
  fs::create_directories(out);
  const std::u16string dest = out.u16string() + u"/";
  const std::u16string protected_file = (dir / "album.zf4").u16string();
  EXPECT_EQ(KvDecrypt(protected_file.c_str(), "pw", 0, 0, dest.c_str(), 1), 3);
  EXPECT_EQ(zk::test::ReadFile(out / "album" / "big.bin"), data);
}

}  // namespace
