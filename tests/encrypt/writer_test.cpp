// The container writers: golden byte layouts of small entries, the header, the disguise
// trailer, and split containers read back with an independent reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "container_reader.h"
#include "encrypt/container_set.h"
#include "encrypt/encrypt_jobs.h"
#include "encrypt/volume_writer.h"
#include "format/container_format.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::ScratchDir;
using zk::test::WriteFile;

namespace {

constexpr char kPassword[] = "secret";
constexpr int32_t kOptions = 21 << 24 | 3 << 16;

uint32_t L32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

ZkRestoreInfo Info(const std::u16string& image, int32_t split_mib) {
  ZkRestoreInfo info{};
  for (std::size_t i = 0; i < image.size(); ++i) {
    info.bytes[2 * i] = static_cast<uint8_t>(image[i]);
    info.bytes[2 * i + 1] = static_cast<uint8_t>(image[i] >> 8);
  }
  std::memcpy(&info.bytes[1024], &split_mib, 4);
  return info;
}

int32_t Encrypt(const std::vector<fs::path>& items, int32_t layout, ZkRestoreInfo* info,
                int32_t options = kOptions, int32_t attempts = 0) {
  std::vector<std::u16string> paths;
  std::vector<const char16_t*> ptrs;
  for (const auto& p : items) paths.push_back(p.u16string());
  for (const auto& p : paths) ptrs.push_back(p.c_str());
  ZkStringList list{static_cast<int32_t>(ptrs.size()), ptrs.data()};
  return cfEncryptProcess(&list, kPassword, layout, 0, attempts, options, 0, info);
}

// Writes one file into a fresh single-volume container through the writer itself.
std::vector<uint8_t> WriteSingle(const ScratchDir& dir, const std::string& name,
                                 const std::vector<uint8_t>& data, int32_t layout) {
  WriteFile(dir / name, data);
  zk::encrypt::WriterSettings settings;
  settings.password = kPassword;
  settings.layout = layout;
  zk::encrypt::SetPlan plan;
  plan.stem = (dir / "out").u16string();
  plan.extension = u".zf4";
  plan.base_folder = dir.path().u16string();
  zk::encrypt::ContainerSet set(settings, plan);
  EXPECT_EQ(zk::encrypt::EncryptFileEntry((dir / name).u16string(), set.context()), 0);
  EXPECT_EQ(set.Finish(), 0);
  EXPECT_EQ(set.names(), std::vector<std::u16string>{(dir / "out.zf4").u16string()});
  return ReadFile(dir / "out.zf4");
}

TEST(EntryLayout, GoldenSizesOfSmallEntries) {
  struct Case {
    std::size_t size;
    int32_t layout;
    uint32_t payload;  // record bytes 8-11
    std::size_t tail;  // bytes after record and name
    bool head_17;      // chunked head chunk of exactly 17 bytes
  } cases[] = {
      {0, 0, 0, 0, false},         {0, 1, 0, 0, false},  // an empty file: record and name only
      {1, 0, 0, 18, true},                               // L = 17, no raw chunk
      {32, 0, 0, 0, false},                              // head chunk only (size checked below)
      {40993, 0, 40977, 0, false},                       // 40960 + 17 bytes of raw chunks
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    auto data = zk::test::RandomBytes(c.size, 7);
    auto bytes = WriteSingle(dir, "f.bin", data, c.layout);
    SCOPED_TRACE(c.size);
    ASSERT_GE(bytes.size(), 72u + 52u + 10u);
    const std::size_t rec = 72;
    EXPECT_EQ(L32(bytes, rec), c.size);
    EXPECT_EQ(L32(bytes, rec + 8), c.payload);
    EXPECT_EQ(L32(bytes, rec + 12), 0u);
    EXPECT_EQ(L32(bytes, rec + 20), 0u);
    EXPECT_EQ(L32(bytes, rec + 48), 10u);  // "f.bin" in UTF-16LE
    EXPECT_EQ(std::memcmp(&bytes[rec + 52], "f\0.\0b\0i\0n\0", 10), 0);
    const std::size_t after_name = rec + 62;
    if (c.size == 0) {
      EXPECT_EQ(bytes.size(), after_name);
    }
    if (c.head_17) {
      EXPECT_EQ(bytes[after_name], 17);
      EXPECT_EQ(bytes.size(), after_name + c.tail);
    }
    if (c.layout == 0 && c.size > 0) {
      const std::size_t length = bytes[after_name];
      EXPECT_GE(length, 16u);
      EXPECT_LE(length, 64u);
      EXPECT_EQ(bytes.size(), after_name + 1 + length + c.payload);
    }
    auto read = zk::test::ReadWholeContainer({dir / "out.zf4"}, kPassword);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].name, u"f.bin");
    EXPECT_EQ(read.entries[0].data, data);
  }
}

TEST(HeaderLayout, Bytes48To71AndTheAttemptBlocks) {
  ScratchDir dir;
  WriteFile(dir / "a.txt", zk::test::RandomBytes(100, 1));
  ZkRestoreInfo info = Info(u"", 7);
  zk::test::ScriptedHost host;
  ASSERT_EQ(Encrypt({dir / "a.txt"}, 1, &info), 0);
  auto b = ReadFile(dir / "a_txt.zf4");
  const uint8_t expected[24] = {2, 0, 3, 21, 1,    0,    0, 0, 0, 0,    0, 0,
                                0, 0, 0, 0,  0xCB, 0xCA, 0, 0, 0, 0xC8, 7, 0};
  EXPECT_EQ(std::memcmp(&b[48], expected, 24), 0);
  EXPECT_EQ(std::memcmp(&b[0], &b[16], 16), 0);
  EXPECT_EQ(std::memcmp(&b[0], &b[32], 16), 0);
  int32_t counter = 0;
  ASSERT_EQ(zk::format::DecryptAttemptBlock(&b[0], &counter), zk::format::AttemptBlock::kOk);
  EXPECT_EQ(counter, -2);  // 0 attempts: unlimited

  // A refused overwrite keeps the container as it was.
  ASSERT_EQ(Encrypt({dir / "a.txt"}, 0, &info, kOptions, 5), 0);
  EXPECT_EQ(ReadFile(dir / "a_txt.zf4"), b);
  host.yes_no_answers.push_back(ZK_ID_OK);
  ASSERT_EQ(Encrypt({dir / "a.txt"}, 0, &info, kOptions, 5), 0);
  b = ReadFile(dir / "a_txt.zf4");
  ASSERT_EQ(zk::format::DecryptAttemptBlock(&b[32], &counter), zk::format::AttemptBlock::kOk);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(L32(b, 52), 0u);
}

TEST(DisguisedContainer, ImageHeaderEntriesTrailer) {
  ScratchDir dir;
  auto data = zk::test::RandomBytes(5000, 3);
  WriteFile(dir / "p.dat", data);
  ZkRestoreInfo info = Info(u"ZFE4DEFAULT", 10);
  zk::test::ScriptedHost host;
  ASSERT_EQ(Encrypt({dir / "p.dat"}, 0, &info), 0);
  auto b = ReadFile(dir / "p_dat.jpg");
  ASSERT_GT(b.size(), 848u + 72u + 12u);
  EXPECT_EQ(std::memcmp(b.data(), zk::format::BuiltinDisguiseImage(), 848), 0);
  EXPECT_EQ(std::memcmp(&b[848 + 64], "\xCB\xCA\0\0", 4), 0);
  EXPECT_EQ(std::memcmp(&b[b.size() - 12], "ZFE4JPG\0", 8), 0);
  EXPECT_EQ(L32(b, b.size() - 4), 848u);
  auto read = zk::test::ReadWholeContainer({dir / "p_dat.jpg"}, kPassword, 848);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.entries.at(0).data, data);

  // A named picture: its bytes, whatever their length, become D.
  auto picture = zk::test::RandomBytes(1234, 9);
  WriteFile(dir / "pic.jpeg", picture);
  info = Info((dir / "pic.jpeg").u16string(), 10);
  host.yes_no_answers.push_back(ZK_ID_OK);
  ASSERT_EQ(Encrypt({dir / "p.dat"}, 1, &info), 0);
  b = ReadFile(dir / "p_dat.jpg");
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), b.begin()));
  EXPECT_EQ(L32(b, b.size() - 4), 1234u);
  read = zk::test::ReadWholeContainer({dir / "p_dat.jpg"}, kPassword, 1234);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.entries.at(0).data, data);
}

// A 3.5 MiB file with a 1 MiB threshold, both layouts, disguised and not.
TEST(SplitContainer, VolumesHaveTheNamesCountsAndSizesOfTheRules) {
  const std::size_t size = 3 * 1048576 + 524288;
  auto data = zk::test::RandomBytes(size, 11);
  struct Case {
    int32_t layout;
    bool disguised;
    std::vector<std::string> names;
  } cases[] = {
      {0, false, {"big_bin.zf4", "big_bin.zf41", "big_bin.zf42", "big_bin.zf43"}},
      {1, false, {"big_bin.zf4", "big_bin.zf41", "big_bin.zf42", "big_bin.zf43"}},
      {0, true, {"big_bin_1.jpg", "big_bin_2.jpg", "big_bin_3.jpg", "big_bin_4.jpg"}},
      {1, true, {"big_bin_1.jpg", "big_bin_2.jpg", "big_bin_3.jpg", "big_bin_4.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names[0]);
    ScratchDir dir;
    WriteFile(dir / "big.bin", data);
    ZkRestoreInfo info = Info(c.disguised ? u"ZFE4DEFAULT" : u"", 1);
    zk::test::ScriptedHost host;
    ASSERT_EQ(Encrypt({dir / "big.bin"}, c.layout, &info), 0);
    std::vector<fs::path> volumes;
    for (const auto& n : c.names) {
      ASSERT_TRUE(fs::exists(dir / n)) << n;
      volumes.push_back(dir / n);
    }
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, volumes.size() + 1);
    const uint32_t d = c.disguised ? 848 : 0;
    auto read = zk::test::ReadWholeContainer(volumes, kPassword, d);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_TRUE(read.entries[0].data == data);
    for (std::size_t v = 0; v < read.headers.size(); ++v) {
      const auto& h = read.headers[v];
      EXPECT_EQ(L32(h, 56), 3u);  // predicted, in every volume
      EXPECT_EQ(L32(h, 60), 3u);  // actual count (first), predicted (others)
      EXPECT_EQ(h[69], v == 0 ? 0xC8 : 0xC9);
      EXPECT_EQ(h[70] | h[71] << 8, 1);
      const uint64_t length = fs::file_size(volumes[v]);
      const uint64_t data_bytes = length - 72 - (c.disguised ? 848 + 12 : 0);
      if (v + 1 < volumes.size()) {
        // Splits once the data (and the image) reach 1 MiB, before the piece that would
        // go beyond: at most one piece over.
        EXPECT_GE(data_bytes + d, 1048576u - 8);
        EXPECT_LT(data_bytes + d, 1048576u + 40961 + 200);
      }
    }
  }
}

TEST(SplitContainer, FewerVolumesThanPredictedAreRenumbered) {
  // Zeros compress to almost nothing in the stream layout: 3 extra volumes are predicted,
  // none is needed, and the first volume loses the number it was given.
  ScratchDir dir;
  WriteFile(dir / "zero.bin", std::vector<uint8_t>(3 * 1048576 + 524288, 0));
  ZkRestoreInfo info = Info(u"ZFE4DEFAULT", 1);
  zk::test::ScriptedHost host;
  ASSERT_EQ(Encrypt({dir / "zero.bin"}, 1, &info), 0);
  ASSERT_TRUE(fs::exists(dir / "zero_bin.jpg"));
  EXPECT_FALSE(fs::exists(dir / "zero_bin_1.jpg"));
  auto read = zk::test::ReadWholeContainer({dir / "zero_bin.jpg"}, kPassword, 848);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(L32(read.headers[0], 56), 3u);
  EXPECT_EQ(L32(read.headers[0], 60), 0u);
}

TEST(SplitContainer, PredictionWithoutNumberKeepsTheName) {
  // Between threshold - D and the threshold one extra volume is predicted but the name gets
  // no number; the underscore in the stem is the name's own and stays.
  ScratchDir dir;
  WriteFile(dir / "my_data.bin", zk::test::RandomBytes(1048576 - 100, 5));
  ZkRestoreInfo info = Info(u"ZFE4DEFAULT", 1);
  zk::test::ScriptedHost host;
  ASSERT_EQ(Encrypt({dir / "my_data.bin"}, 0, &info), 0);
  ASSERT_TRUE(fs::exists(dir / "my_data_bin.jpg"));
  auto read = zk::test::ReadWholeContainer({dir / "my_data_bin.jpg"}, kPassword, 848);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(L32(read.headers[0], 56), 1u);
  EXPECT_EQ(L32(read.headers[0], 60), 0u);
}

TEST(SplitContainer, MoreVolumesThanPredictedAreNamedByTheActualCount) {
  // 1000 files of 1000 bytes stay under 1 MiB, but records, names and padding take the
  // volume past it: no split was predicted, one was needed.
  struct Case {
    bool disguised;
    std::vector<std::string> names;
  } cases[] = {{false, {"d.zf4", "d.zf41"}}, {true, {"d_1.jpg", "d_2.jpg"}}};
  for (const auto& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir / "d");
    for (int i = 0; i < 1000; ++i)
      WriteFile(dir / "d" / ("f" + std::to_string(i)), zk::test::RandomBytes(1000, i));
    ZkRestoreInfo info = Info(c.disguised ? u"ZFE4DEFAULT" : u"", 1);
    zk::test::ScriptedHost host;
    ASSERT_EQ(Encrypt({dir / "d"}, 0, &info), 0);
    std::vector<fs::path> volumes;
    for (const auto& n : c.names) volumes.push_back(dir / n);
    for (const auto& v : volumes) ASSERT_TRUE(fs::exists(v)) << v;
    auto read = zk::test::ReadWholeContainer(volumes, kPassword, c.disguised ? 848 : 0);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.entries.size(), 1000u);
    EXPECT_EQ(L32(read.headers[0], 56), 0u);
    EXPECT_EQ(L32(read.headers[0], 60), 1u);  // the reader pads by this + 1
    EXPECT_EQ(read.headers[0][68], 1);
  }
}

}  // namespace
