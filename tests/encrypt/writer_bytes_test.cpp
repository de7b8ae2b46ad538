// The writer's output, byte for byte: a mixed set of entries written into one split container
// must keep the exact bytes it had when the golden values were taken. Any change to how the
// writer batches, patches or packs shows here even when a reader would still accept the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>

#include "container_reader.h"
#include "encrypt/container_set.h"
#include "encrypt/folder_walk.h"
#include "encrypt/volume_writer.h"
#include "format/container_format.h"
#include "format/split_threshold.h"
#include "platform/file.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace fs = std::filesystem;
using zk::test::ScratchDir;

namespace {

constexpr char kPassword[] = "secret";

// 64-bit FNV-1a over the volumes in order.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes, uint64_t h = 0xcbf29ce484222325ull) {
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::array<uint8_t, 8> Le64(uint64_t v) {
  std::array<uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

struct FixtureFile {
  std::string name;  // below the fixture folder
  std::size_t size;
};

// 0, 1 and 32 bytes (no raw chunk), then 3.5 MiB across a 1 MiB split, then one piece and
// 33 bytes in a subfolder after the split.
const FixtureFile kFiles[] = {
    {"a0.bin", 0}, {"b1.bin", 1}, {"c32.bin", 32}, {"d.bin", 3 * 1048576 + 524288}, {"sub/e.bin", 40993},
};

// A fixed write time; access times differ per file so that a swapped field shows.
constexpr uint64_t kWriteTime = 133'000'000'000'000'000ull;
constexpr uint64_t kAccessTime = 132'000'000'000'000'000ull;

TEST(WriterBytes, MixedSplitContainerKeepsItsGoldenBytes) {
  struct Case {
    const char* label;
    int32_t layout;
    bool disguised;
    std::size_t volumes;
    uint64_t bytes;  // all volumes together
    uint64_t hash;
  } cases[] = {
      {"chunked", 0, false, 4, 3711767, 0xaa86e8a784060787ull},
      {"chunked, disguised", 0, true, 4, 3715207, 0xd4f976b8b13c6a39ull},
      {"stream", 1, false, 4, 3714049, 0xc671b648350b6851ull},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    ScratchDir dir;
    const fs::path root = dir / "src";
    fs::create_directories(root / "sub");
    std::vector<std::u16string> sources;
    // The birth time cannot be set: the test replaces it by the write time in the output.
    std::map<uint64_t, int> births;  // birth time -> files that have it
    uint32_t seed = 21;
    for (const auto& f : kFiles) {
      const fs::path p = root / f.name;
      zk::test::WriteFile(p, zk::test::RandomBytes(f.size, seed));
      zk::platform::FileTimes t;
      t.last_access = kAccessTime + seed;
      t.last_write = kWriteTime;
      ASSERT_TRUE(zk::platform::SetFileTimes(p.u16string(), t).ok());
      auto got = zk::platform::GetFileTimes(p.u16string());
      ASSERT_TRUE(got.ok());
      ++births[got->creation];
      sources.push_back(p.u16string());
      ++seed;
    }

    zk::test::ScriptedHost host;
    const uint64_t saved_threshold = zk::format::SplitThreshold();
    zk::format::SetSplitThreshold(1048576);
    zk::encrypt::WriterSettings settings;
    settings.password = kPassword;
    settings.layout = tc.layout;
    if (tc.disguised) {
      settings.disguised = true;
      settings.disguise_path = zk::format::kBuiltinDisguiseName;
      settings.disguise_length = zk::format::kBuiltinDisguiseSize;
    }
    std::vector<std::u16string> created;
    {
      zk::encrypt::SetPlan plan;
      plan.stem = (dir / "out").u16string();
      plan.extension = tc.disguised ? u".jpg" : u".zf4";
      plan.numbered_first = tc.disguised;
      plan.predicted_extra = 3;
      plan.base_folder = root.u16string();
      zk::encrypt::ContainerSet set(settings, plan);
      for (const auto& src : sources) ASSERT_EQ(zk::encrypt::EncryptFileEntry(src, set.context()), 0);
      ASSERT_EQ(set.Finish(), 0);
      created = set.names();
    }
    zk::format::SetSplitThreshold(saved_threshold);
    ASSERT_EQ(created.size(), tc.volumes);

    std::vector<uint8_t> all;
    std::vector<fs::path> volumes;
    for (const auto& v : created) {
      volumes.push_back(fs::path(v));
      auto b = zk::test::ReadFile(fs::path(v));
      all.insert(all.end(), b.begin(), b.end());
    }
    // The readback proves the bytes are a container of these files at all.
    auto read =
        zk::test::ReadWholeContainer(volumes, kPassword, tc.disguised ? zk::format::kBuiltinDisguiseSize : 0);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), std::size(kFiles));
    EXPECT_EQ(read.entries[4].name, u"sub\\e.bin");
    for (std::size_t i = 0; i < std::size(kFiles); ++i) EXPECT_EQ(read.entries[i].size, kFiles[i].size);

    for (const auto& [birth, files] : births) {
      if (birth == kWriteTime) continue;
      const auto from = Le64(birth), to = Le64(kWriteTime);
      int found = 0;
      for (auto it = std::search(all.begin(), all.end(), from.begin(), from.end()); it != all.end();
           it = std::search(it + 8, all.end(), from.begin(), from.end())) {
        std::copy(to.begin(), to.end(), it);
        ++found;
      }
      EXPECT_EQ(found, files);
    }
    EXPECT_EQ(all.size(), tc.bytes);
    EXPECT_EQ(Fnv1a(all), tc.hash) << std::hex << "0x" << Fnv1a(all);
  }
}

// The walk hands the listing's view of each file to the writer: the records must say what
// the attribute and time queries say of the same files (stored word, read-only, hidden).
TEST(WriterBytes, WalkedFilesCarryTheAttributesAndTimesOfTheirQueries) {
  ScratchDir dir;
  const fs::path root = dir / "tree";
  fs::create_directories(root / "sub");
  struct File {
    std::string name;
    uint32_t set_attributes;  // 0: none stored
    bool read_only;
  } files[] = {
      {"plain.txt", 0, false}, {".hidden", 0, false}, {"sub/ro.bin", 0, true}, {"sub/sys.dat", 0x24, false}};
  uint32_t seed = 40;
  for (const auto& f : files) {
    const fs::path p = root / f.name;
    zk::test::WriteFile(p, zk::test::RandomBytes(100 + seed, seed));
    zk::platform::FileTimes t;
    t.last_access = kAccessTime + seed;
    t.last_write = kWriteTime + 1000 * seed;
    ASSERT_TRUE(zk::platform::SetFileTimes(p.u16string(), t).ok());
    if (f.set_attributes) (void)zk::platform::SetFileAttributes(p.u16string(), f.set_attributes);
    if (f.read_only)
      fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    ++seed;
  }
  zk::test::ScriptedHost host;
  const fs::path container = dir / "tree.zf4";
  {
    zk::encrypt::WriterSettings settings;
    settings.password = kPassword;
    zk::encrypt::SetPlan plan;
    plan.stem = (dir / "tree").u16string();
    plan.extension = u".zf4";
    plan.base_folder = dir.path().u16string();
    zk::encrypt::ContainerSet set(settings, plan);
    ASSERT_EQ(zk::encrypt::EncryptFolderTree(root.u16string(), set.context()), 0);
    ASSERT_EQ(set.Finish(), 0);
  }
  auto read = zk::test::ReadWholeContainer({container}, kPassword);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), std::size(files));
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::u16string name = u"tree\\" + fs::path(f.name).u16string();
    for (auto& ch : name)
      if (ch == u'/') ch = u'\\';
    auto it =
        std::find_if(read.entries.begin(), read.entries.end(), [&](const auto& e) { return e.name == name; });
    ASSERT_NE(it, read.entries.end());
    const std::u16string path = (root / f.name).u16string();
    EXPECT_EQ(it->attributes, zk::platform::GetFileAttributes(path));
    auto times = zk::platform::GetFileTimes(path);
    ASSERT_TRUE(times.ok());
    EXPECT_EQ(it->write_time, times->last_write);
    EXPECT_EQ(it->data, zk::test::ReadFile(root / f.name));
  }
  // The queries themselves tell these files apart, so a mix-up would show above.
  EXPECT_TRUE(zk::platform::GetFileAttributes((root / ".hidden").u16string()) &
              zk::platform::kFileAttributeHidden);
  EXPECT_TRUE(zk::platform::GetFileAttributes((root / "sub/ro.bin").u16string()) &
              zk::platform::kFileAttributeReadOnly);
  fs::permissions(root / "sub/ro.bin", fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
