// The reader reads several pieces per system call and writes restored files in batches:
// entries, pieces and volume ends that fall anywhere inside those buffers come back whole,
// and a job that stops early leaves no partial file under an entry's name.
#include <gtest/gtest.h>

#include <filesystem>

#include "decrypt/container_reader.h"
#include "decrypt/decrypt_jobs.h"
#include "golden.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace zk::test {
namespace fs = std::filesystem;
using decrypt::DecryptContext;

namespace {

const char kPw[] = "batched";

int32_t EncryptItem(const fs::path& item, int32_t layout, bool disguised, int split_mib) {
  std::u16string p = item.u16string();
  const char16_t* items[] = {p.c_str()};
  ZkStringList list{1, items};
  ZkRestoreInfo info{};
  std::u16string image = disguised ? u"ZFE4DEFAULT" : u"";
  for (std::size_t i = 0; i < image.size(); ++i) format::Store16(info.bytes + 2 * i, image[i]);
  format::Store32(info.bytes + 1024, static_cast<uint32_t>(split_mib));
  return cfEncryptProcess(&list, kPw, layout, 0, 3, 21 << 24, 0, &info);
}

int32_t DecryptFirstVolume(const fs::path& dir, const std::string& stem) {
  fs::path first;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (e.is_regular_file() && n.rfind(stem, 0) == 0 && (first.empty() || n < first.filename().string()))
      first = e.path();
  }
  if (first.empty()) return 1;
  std::u16string p = first.u16string();
  const char16_t* items[] = {p.c_str()};
  ZkStringList list{1, items};
  int32_t counter = 0;
  return cfDecryptProcess(&list, kPw, 0, &counter, nullptr);
}

std::size_t VolumeCount(const fs::path& dir, const std::string& stem) {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().rfind(stem, 0) == 0) ++n;
  return n;
}

// Sizes around the head (32 bytes) and piece (40960) boundaries, and odd sizes that put the
// following entries at every kind of offset inside a read.
const std::size_t kSizes[] = {0,     1,     31,    32,     33,     40960,  40991,  40992, 40993, 81952,
                              81953, 12345, 99999, 150001, 7,      65536,  123457, 3000,  40959, 777777,
                              5,     2,     54321, 81951,  200003, 100000, 11,     4097,  409600};

// A folder of many files of the sizes above and one file that spans several volumes.
void MakeManyFiles(const fs::path& root) {
  fs::create_directories(root / "sub");
  uint32_t seed = 100;
  for (std::size_t size : kSizes) {
    fs::path f = root / (seed % 3 ? "sub" : ".") / ("f" + std::to_string(seed) + ".bin");
    WriteFile(f, RandomBytes(size, seed++));
  }
  WriteFile(root / "sub" / "long.bin", RandomBytes(2500000 + 17, 99));
}

void ExpectSameTree(const fs::path& a, const fs::path& b) {
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(a)) {
    fs::path rel = fs::relative(e.path(), a);
    ASSERT_TRUE(fs::exists(b / rel)) << rel;
    if (e.is_regular_file()) {
      ++files;
      EXPECT_EQ(ReadFile(e.path()), ReadFile(b / rel)) << rel;
    }
  }
  EXPECT_EQ(files, std::size(kSizes) + 1);
}

struct Layout {
  int32_t layout;
  bool disguised;
  int split_mib;  // 2000: one volume
};

class ManyEntries : public ::testing::TestWithParam<Layout> {};

TEST_P(ManyEntries, ComeBackWholeAcrossReadsAndVolumes) {
  const Layout& k = GetParam();
  ScratchDir dir;
  MakeManyFiles(dir / "src");
  ASSERT_EQ(EncryptItem(dir / "src", k.layout, k.disguised, k.split_mib), 0);
  if (k.split_mib == 1) {
    ASSERT_GE(VolumeCount(dir.path(), "src"), 4u);  // the set really is split
  }
  fs::rename(dir / "src", dir / "orig");
  ASSERT_EQ(DecryptFirstVolume(dir.path(), "src"), 0);
  ExpectSameTree(dir / "orig", dir / "src");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ManyEntries,
                         ::testing::Values(Layout{0, false, 2000}, Layout{1, false, 2000},
                                           Layout{0, false, 1}, Layout{1, false, 1}, Layout{0, true, 1},
                                           Layout{1, true, 1}));

// A declined entry is skipped partly inside the bytes already read and partly by seeking,
// across volumes; the entries after it still come back.
TEST(BatchedReads, DeclinedEntrySkippedAcrossVolumes) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  Bytes before = RandomBytes(300000, 1), big = RandomBytes(2300000, 2), after = RandomBytes(50001, 3);
  WriteFile(dir / "src" / "a.bin", before);
  WriteFile(dir / "src" / "b.bin", big);
  WriteFile(dir / "src" / "c.bin", after);
  ASSERT_EQ(EncryptItem(dir / "src", 0, false, 1), 0);
  fs::remove_all(dir / "src");
  fs::create_directories(dir / "src");
  WriteFile(dir / "src" / "b.bin", std::string("keep me"));
  ScriptedHost host;
  // Listing order decides which file is asked about; "No" for the one that exists.
  host.overwrite_answers = {ZK_OVERWRITE_NO};
  EXPECT_EQ(DecryptFirstVolume(dir.path(), "src"), -10);
  EXPECT_EQ(ReadFile(dir / "src" / "a.bin"), before);
  EXPECT_EQ(ReadFile(dir / "src" / "b.bin"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_EQ(ReadFile(dir / "src" / "c.bin"), after);
}

// A stream entry of stored zlib blocks: the encrypted stream, then its trailer.
Bytes StreamEntry(const cipher::AesContext& key, const Bytes& name, const Bytes& data) {
  Bytes payload = StreamPayload(key, StoredZlib10(data), data);
  Bytes b = Record(data.size(), static_cast<uint32_t>(payload.size()), 0, name);
  Append(b, payload);
  return b;
}

// Cancelled at the eighth pump of the host, in the third progress step (two pumps as the
// window opens, two per step), after three batches were written: the entry's name shows
// either nothing or the file that was there before, and no temporary is left behind.
TEST(BatchedWrites, CancelLeavesNoPartialFile) {
  for (uint32_t layout : {0u, 1u}) {
    for (bool previous : {false, true}) {
      ScratchDir dir;
      auto key = GoldenKey(kPw, false);
      Bytes data = RandomBytes(32 + 10 * 40960, 7);
      Bytes c = Header({.layout = layout});
      Append(c, layout ? StreamEntry(key, Utf16Name(u"f.bin"), data)
                       : ChunkedEntry(key, Utf16Name(u"f.bin"), data));
      WriteFile(dir / "c.zf4", c);
      if (previous) WriteFile(dir / "f.bin", std::string("the previous contents"));
      ScriptedHost host;
      host.pump_results = {0, 0, 0, 0, 0, 0, 0, 1};
      host.message_box_answers = {ZK_ID_OK};  // confirm the cancel
      DecryptContext ctx;
      ctx.password = kPw;
      ctx.progress_range = 20;
      ctx.overwrite_mode = decrypt::kOverwriteAll;
      std::u16string path = (dir / "c.zf4").u16string();
      EXPECT_EQ(decrypt::ReadContainer(path, nullptr, ctx, nullptr), -3) << layout;
      decrypt::DestroyJobProgress();
      if (previous) {
        EXPECT_EQ(ReadFile(dir / "f.bin"), Bytes({'t', 'h', 'e', ' ', 'p', 'r', 'e', 'v', 'i', 'o', 'u',
                                                  's', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}))
            << layout;
      } else {
        EXPECT_FALSE(fs::exists(dir / "f.bin")) << layout;
      }
      std::size_t files = 0;
      for (auto& e : fs::directory_iterator(dir.path())) {
        ++files;
        (void)e;
      }
      EXPECT_EQ(files, previous ? 2u : 1u) << layout << ": a temporary was left behind";
    }
  }
}

}  // namespace
}  // namespace zk::test
