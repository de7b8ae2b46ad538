// ZkReadDisguise: where a container lies in its picture, a plain file, and a trailer that
// points past the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/container_format.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace {

namespace fs = std::filesystem;

// A picture of `image` bytes, then a header whose continuation count is `extra`, `tail` more
// bytes, and the trailer naming `offset`.
std::vector<uint8_t> Picture(std::size_t image, uint32_t extra, std::size_t tail, uint32_t offset) {
  std::vector<uint8_t> b(image, 0xFF);
  std::vector<uint8_t> header(zk::format::kHeaderSize, 0);
  for (int i = 0; i < 4; ++i)
    header[zk::format::kOffExtraVolumes + i] = static_cast<uint8_t>(extra >> (8 * i));
  b.insert(b.end(), header.begin(), header.end());
  b.insert(b.end(), tail, 0x5A);
  const auto trailer = zk::format::EncodeTrailer(offset);
  b.insert(b.end(), trailer.begin(), trailer.end());
  return b;
}

TEST(DisguiseExport, TellsWhereTheContainerLies) {
  zk::test::ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t result;
    int64_t offset, length;
    uint32_t extra;
  } cases[] = {
      {"single.jpg", Picture(848, 0, 500, 848), 0, 848, 72 + 500, 0},
      {"set.jpg", Picture(100, 2, 10, 100), 0, 100, 72 + 10, 2},
      {"plain.zf4", std::vector<uint8_t>(300, 0x11), 1, 0, 0, 0},
      {"past.jpg", Picture(100, 0, 10, 5000), -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.path() / c.name;
    zk::test::WriteFile(p, std::string(c.bytes.begin(), c.bytes.end()));
    ZkDisguiseInfo info{};
    EXPECT_EQ(ZkReadDisguise(p.u16string().c_str(), &info), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(info.container_offset, c.offset);
    EXPECT_EQ(info.container_length, c.length);
    EXPECT_EQ(info.header_length, 72);
    EXPECT_EQ(info.extra_volumes, c.extra);
  }
  ZkDisguiseInfo info{};
  EXPECT_EQ(ZkReadDisguise(nullptr, &info), -1);
  EXPECT_EQ(ZkReadDisguise((dir.path() / "missing.jpg").u16string().c_str(), &info), -1);
}

}  // namespace
