// Stream-layout containers compressed on several threads: the same bytes at every thread
// count, split or not, and the reader restores them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "decrypt/decrypt_jobs.h"
#include "golden.h"
#include "platform/file.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace zk::test {
namespace {
namespace fs = std::filesystem;

const char kPw[] = "threads";

// Text-like bytes over many compression blocks.
Bytes Text(std::size_t n) {
  static const char words[] = "alpha beta gamma delta epsilon zeta eta theta iota kappa ";
  Bytes b(n);
  uint32_t x = 99;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The shifting offset breaks up the repeated words, so matches and literals mix. For i = 0, x
    // becomes 1873839200 and x >> 27 is 13, which picks words[13], the 'm' of "gamma". The modulus
    // leaves out the terminating NUL.
    b[i] = static_cast<uint8_t>(words[(i / 5 + (x >> 27)) % (sizeof words - 1)]);
  }
  return b;
}

// Puts ZARK_THREADS back when the test ends, also when a failed ASSERT returns early, so the
// counts set here do not leak into later tests of the process.
class ThreadsSetting {
 public:
  ThreadsSetting() {
    // Copied into a string, because the pointer from getenv may not survive a later change to the
    // environment.
    if (const char* v = std::getenv("ZARK_THREADS")) saved_ = v;
  }
  ~ThreadsSetting() {
    if (saved_)
      zk::test::SetEnv("ZARK_THREADS", saved_->c_str());
    else
      zk::test::UnsetEnv("ZARK_THREADS");
  }
  void Set(unsigned n) { zk::test::SetEnv("ZARK_THREADS", std::to_string(n).c_str()); }

 private:
  // Empty means the variable was unset, which the destructor tells apart from set to an empty
  // string.
  std::optional<std::string> saved_;
};

int32_t EncryptStream(const fs::path& item, int split_mib) {
  std::u16string p = item.u16string();
  const char16_t* items[] = {p.c_str()};
  ZkStringList list{1, items};
  ZkRestoreInfo info{};
  // The split size in MiB travels as a 32-bit value at byte 1024 of the info block.
  format::Store32(info.bytes + 1024, static_cast<uint32_t>(split_mib));
  return cfEncryptProcess(&list, kPw, 1, 0, 3, 21 << 24, 0, &info);
}

// Reading a source may move its access time, which the record keeps: fixed times for every run.
void FixTimes(const fs::path& root) {
  platform::FileTimes t;
  t.last_access = 132'000'000'000'000'000ull;
  t.last_write = 133'000'000'000'000'000ull;
  for (auto& e : fs::recursive_directory_iterator(root))
    ASSERT_TRUE(platform::SetFileTimes(e.path().u16string(), t).ok());
  // The recursive iterator does not yield root itself, so its times are set separately.
  ASSERT_TRUE(platform::SetFileTimes(root.u16string(), t).ok());
}

// The volumes of the container of "src" in name order, read and then removed.
std::vector<std::pair<std::string, Bytes>> TakeVolumes(const fs::path& dir) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    // The source folder also begins with "src"; the regular-file check keeps it out.
    if (e.is_regular_file() && n.rfind("src", 0) == 0) out.emplace_back(n, ReadFile(e.path()));
  }
  // Directory iteration has no defined order, and the volumes are compared position by position.
  std::sort(out.begin(), out.end());
  for (const auto& v : out) fs::remove(dir / v.first);
  return out;
}

TEST(StreamThreads, SameContainerAtEveryThreadCountAndItRestores) {
  ScratchDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "sub");
  const Bytes text = Text(700000);
  // Random bytes hardly compress, and 1300001 is more than 1 MiB (1048576), so the 1 MiB split has
  // to produce a second volume.
  const Bytes noise = RandomBytes(1300001, 5);
  WriteFile(src / "text.txt", text);
  WriteFile(src / "sub" / "noise.bin", noise);
  WriteFile(src / "empty.txt", Bytes{});
  WriteFile(src / "small.txt", std::string("a few bytes"));
  ThreadsSetting threads;
  ScriptedHost host;
  for (int split : {2000, 1}) {
    SCOPED_TRACE(testing::Message() << "split " << split << " MiB");
    std::vector<std::pair<std::string, Bytes>> first;
    for (unsigned n : {1u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << n << " threads");
      threads.Set(n);
      FixTimes(src);
      ASSERT_EQ(EncryptStream(src, split), 0);
      auto volumes = TakeVolumes(dir.path());
      // An empty list would also leave `first` looking unset, and first.front() below needs an
      // element.
      ASSERT_FALSE(volumes.empty());
      if (split == 1) {
        EXPECT_GT(volumes.size(), 1u);
      }
      if (first.empty()) {
        // The single-threaded run comes first and is the reference for 3 and 8 threads.
        first = volumes;
      } else {
        EXPECT_TRUE(volumes == first);
      }
    }
    // The reader takes the container back (written at 8 threads, same as the others).
    for (const auto& v : first) WriteFile(dir / v.first, v.second);
    // With the source moved aside, whatever is found under src afterwards can only come from the
    // restore.
    fs::rename(src, dir / "orig");
    std::u16string p = (dir / first.front().first).u16string();
    const char16_t* items[] = {p.c_str()};
    ZkStringList list{1, items};
    int32_t counter = 0;
    ASSERT_EQ(cfDecryptProcess(&list, kPw, 0, &counter, nullptr), 0);
    EXPECT_TRUE(ReadFile(src / "text.txt") == text);
    EXPECT_TRUE(ReadFile(src / "sub" / "noise.bin") == noise);
    EXPECT_TRUE(fs::exists(src / "empty.txt"));
    EXPECT_EQ(fs::file_size(src / "empty.txt"), 0u);
    fs::remove_all(src);
    // The original tree goes back for the next split size, once the restored copy has freed its
    // name.
    fs::rename(dir / "orig", src);
    for (const auto& v : first) fs::remove(dir / v.first);
  }
}

}  // namespace
}  // namespace zk::test
