// What a wipe leaves alone and what it says: mount points below the tree (another file system,
// or a bind mount of the same one), files with other names (hard links), the bytes the passes
// covered, the progress window of large files and its cancel, and the lines of `zark wipe`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include "cli/run_zark.h"
#endif
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "volume/volume_fixtures.h"
#include "wipe/wipe.h"
#include "zark/zark.h"

namespace zk::wipe {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunCommand;
using test::ScratchDir;
using test::WriteFile;

std::string Text(const std::u16string& s) { return fs::path(s).string(); }

// A mount for the test's lifetime; ok() is false (with why()) where mounting is not allowed.
class Mount {
 public:
  Mount(const std::string& how, const fs::path& at) : at_(at) {
    fs::create_directories(at);
    auto r = RunCommand("mount " + how + " " + Quote(at));
    mounted_ = r.status == 0;
    why_ = r.output;
  }
  ~Mount() {
    if (mounted_) RunCommand("umount -l " + Quote(at_));
  }
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

class WipeBounds : public ::testing::Test {
 protected:
  void TearDown() override {
    SetWipeOptions({});
    SetWipeMethod(kDefaultWipeMethod);
  }
};

TEST_F(WipeBounds, MountPointsBelowTheTreeKeepTheirFiles) {
  ScratchDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "bound.txt", std::string("on the same file system, outside the tree"));
  struct Case {
    const char* name;
    std::string how;
  } cases[] = {
      {"tmpfs", "-t tmpfs -o size=1m zk-wipe-test"},
      {"bind mount of a folder of the same file system", "--bind " + Quote(outside)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub");
    WriteFile(tree / "sub" / "mine.txt", test::RandomBytes(5000, 3));
    Mount m(c.how, tree / "sub" / "mnt");
    if (!m.ok()) GTEST_SKIP() << "cannot mount " << c.name << " (needs root): " << m.why();
    WriteFile(tree / "sub" / "mnt" / "theirs.txt", std::string("must stay"));

    WipeReport r;
    WipePath(tree.u16string(), u"*.*", 1, 1, &r);
    EXPECT_FALSE(fs::exists(tree / "sub" / "mine.txt"));
    EXPECT_EQ(test::ReadFile(tree / "sub" / "mnt" / "theirs.txt"),
              std::vector<uint8_t>({'m', 'u', 's', 't', ' ', 's', 't', 'a', 'y'}));
    EXPECT_EQ(r.mounts, 1u);
    EXPECT_NE(Text(r.problem).find("mount point"), std::string::npos) << Text(r.problem);
    EXPECT_TRUE(fs::exists(tree / "sub" / "mnt")) << "the mount point and the folders holding it stay";
    fs::remove(tree / "sub" / "mnt" / "theirs.txt");
  }
  EXPECT_TRUE(fs::exists(outside / "bound.txt"));
}

TEST_F(WipeBounds, FilesWithOtherNamesAreLeftAloneUnlessAsked) {
  ScratchDir dir;
  const fs::path f = dir / "shared.bin", other = dir / "other name.bin";
  const auto bytes = test::RandomBytes(20000, 4);
  WriteFile(f, bytes);
  fs::create_hard_link(f, other);

  WipeOptions o;
  o.linkedToo = false;
  SetWipeOptions(o);
  WipeReport kept;
  WipePath(f.u16string(), u"*.*", 1, 1, &kept);
  EXPECT_EQ(test::ReadFile(f), bytes) << "left untouched";
  EXPECT_EQ(test::ReadFile(other), bytes);
  EXPECT_EQ(kept.linked, 1u);
  EXPECT_EQ(kept.failed, 1u);
  EXPECT_EQ(kept.bytesCovered, 0u);
  EXPECT_NE(Text(kept.problem).find("hard links"), std::string::npos) << Text(kept.problem);

  o.linkedToo = true;
  SetWipeOptions(o);
  SetWipeMethod(3);
  WipeReport wiped;
  WipePath(f.u16string(), u"*.*", 1, 1, &wiped);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(wiped.linked, 1u);
  EXPECT_EQ(wiped.failed, 0u);
  EXPECT_EQ(fs::file_size(other), 0u) << "the other name stays as an empty file";
}

TEST_F(WipeBounds, CoveredBytesOfEachMethod) {
  ScratchDir dir;
  const uint32_t cluster = *platform::GetClusterSize(dir.path().u16string());
  const uint64_t size = 10 * uint64_t{cluster};
  // The last byte, then from the start: method 1 clusters 1, 4, 7 and 10 up to its last byte,
  // method 2 clusters 1, 3, 5, 7, 9.
  struct Case {
    int method;
    uint64_t covered;
  } cases[] = {{1, 4 * uint64_t{cluster}}, {2, 5 * uint64_t{cluster} + 1}, {3, size}, {5, size}};
  for (const Case& c : cases) {
    const fs::path f = dir / "f.bin";
    WriteFile(f, test::RandomBytes(size, 5));
    SetWipeMethod(c.method);
    WipeReport r;
    WipePath(f.u16string(), u"*.*", 1, 1, &r);
    EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(r.bytesTotal, size) << c.method;
    EXPECT_EQ(r.bytesCovered, c.covered) << "method " << c.method;
  }
}

TEST_F(WipeBounds, LargeFilesShowProgressAndCancelStopsTheWipe) {
  ScratchDir dir;
  const fs::path f = dir / "large.bin", later = dir / "later.bin";
  WipeOptions o;
  o.progress = true;
  o.progressMinimum = 100000;  // the large files of this test
  SetWipeOptions(o);
  SetWipeMethod(3);
  {
    test::ScriptedHost host;
    WriteFile(f, test::RandomBytes(3 << 20, 6));
    WriteFile(dir / "small.bin", std::string("no window for me"));
    WipeReport r;
    WipePath(dir.path().u16string(), u"*.*", 1, 0, &r);
    EXPECT_FALSE(fs::exists(f));
    ASSERT_EQ(host.views.size(), 1u) << "one window, for the large file only";
    const auto& v = host.views.begin()->second;
    EXPECT_EQ(v.range_high, 3);
    EXPECT_EQ(v.position, 3);
    EXPECT_NE(Text(v.file_line).find("large.bin"), std::string::npos);
    EXPECT_FALSE(v.open);
  }
  {
    test::ScriptedHost host;
    host.pump_results = {1};
    host.message_box_answers = {ZK_ID_OK};
    const auto bytes = test::RandomBytes(3 << 20, 7);
    WriteFile(f, bytes);
    WriteFile(later, bytes);
    WipeReport r;
    WipePath(dir.path().u16string(), u"*.*", 1, 1, &r);
    EXPECT_TRUE(r.cancelled);
    EXPECT_LT(r.bytesCovered, r.bytesTotal);
    EXPECT_NE(Text(r.problem).find("cancelled"), std::string::npos) << Text(r.problem);
    // The file being overwritten stays, partly overwritten, under its name; nothing after
    // it is touched and the folder stays.
    ASSERT_EQ(fs::exists(f), true);
    const bool laterTouched = !fs::exists(later) || test::ReadFile(later) != bytes;
    const bool fTouched = test::ReadFile(f) != bytes;
    EXPECT_TRUE(fTouched != laterTouched) << "exactly one file was being overwritten when the wipe stopped";
    EXPECT_TRUE(fs::exists(dir.path()));
  }
}

// A wipe cancelled once the passes are written shows the file as method 1 leaves it: the last
// byte and one cluster in three zero, every other byte exactly as it was.
TEST_F(WipeBounds, MethodOneKeepsEveryByteBetweenItsClusters) {
  ScratchDir dir;
  const uint32_t cluster = *platform::GetClusterSize(dir.path().u16string());
  const std::size_t size = 31 * std::size_t{cluster} + 5;
  const fs::path f = dir / "f.bin";
  const auto bytes = test::RandomBytes(size, 10);
  WriteFile(f, bytes);
  WipeOptions o;
  o.progress = true;
  o.progressMinimum = 0;
  SetWipeOptions(o);
  test::ScriptedHost host;
  // Pumps: the range, then position and poll after the last byte, then after the rest.
  host.pump_results = {0, 0, 0, 1};
  host.message_box_answers = {ZK_ID_OK};
  WipeReport r;
  WipePath(f.u16string(), u"*.*", 1, 1, &r);
  ASSERT_TRUE(r.cancelled);
  ASSERT_EQ(r.bytesCovered, 11 * uint64_t{cluster} + 1)
      << "clusters 1, 4, ..., 31 up to the tail, and the last byte";
  const auto after = test::ReadFile(f);
  ASSERT_EQ(after.size(), size);
  for (std::size_t i = 0; i < size; ++i) {
    const bool zeroed = i == size - 1 || (i / cluster) % 3 == 0;
    if (after[i] != (zeroed ? 0 : bytes[i])) {
      ADD_FAILURE() << "byte " << i << " (cluster " << i / cluster << ") is " << int(after[i]);
      break;
    }
  }
}

TEST_F(WipeBounds, ZarkWipeSaysWhatItOverwrote) {
#ifdef _WIN32
  GTEST_SKIP() << "zark wipe is a POSIX program";
#else
  ScratchDir dir;
  const uint32_t cluster = *platform::GetClusterSize(dir.path().u16string());
  const uint64_t size = 10 * uint64_t{cluster};
  const fs::path f = dir / "f.bin", g = dir / "g.bin", h = dir / "h.bin";
  WriteFile(f, test::RandomBytes(size, 8));
  WriteFile(g, test::RandomBytes(size, 9));
  auto one = test::RunZark({"wipe", f.string()});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(one.out.find("partly overwritten: " + std::to_string(4 * uint64_t{cluster}) + " of " +
                         std::to_string(size) + " bytes, method 1"),
            std::string::npos)
      << one.out;
  auto three = test::RunZark({"wipe", "--method", "3", g.string()});
  EXPECT_EQ(three.exit_code, 0) << three.err;
  EXPECT_NE(three.out.find(": overwritten: " + std::to_string(size) + " of " + std::to_string(size) +
                           " bytes, method 3"),
            std::string::npos)
      << three.out;

  // A file with another name: refused, then wiped with --force, which says what it did.
  WriteFile(h, std::string("shared"));
  fs::create_hard_link(h, dir / "h2.bin");
  auto refused = test::RunZark({"wipe", h.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::exists(h));
  auto forced = test::RunZark({"wipe", "--force", h.string()});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(forced.out.find("those names stay as empty files"), std::string::npos) << forced.out;
  EXPECT_FALSE(fs::exists(h));
  EXPECT_EQ(fs::file_size(dir / "h2.bin"), 0u);
#endif
}

}  // namespace
}  // namespace zk::wipe
