// Positional, gathered writes: the pieces land one after the other at the offset, and the
// file's own position stays where it was.
#include "platform/positional_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace pf = zk::platform;

TEST(PositionalIo, PiecesLandAtTheOffsetAndThePositionStays) {
  zk::test::ScratchDir dir;
  const auto path = (dir / "f").u16string();
  auto f = pf::File::Open(path, pf::OpenMode::kWriteCreateAlways);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->Write("0123456789", 10).ok());
  ASSERT_TRUE(f->Seek(3).ok());

  // More pieces than one gathering call takes, empty ones among them, the same memory again
  // and again.
  const std::string ab = "ab";
  std::vector<pf::IoPiece> pieces;
  for (int i = 0; i < 1500; ++i)
    pieces.push_back(i % 3 == 1 ? pf::IoPiece{ab.data(), 0} : pf::IoPiece{ab.data(), 2});
  ASSERT_TRUE(pf::WriteGatherAt(*f, 6, pieces.data(), pieces.size()).ok());
  EXPECT_EQ(*f->Tell(), 3u);
  ASSERT_TRUE(f->Write("X", 1).ok());  // at the position kept

  // Past every 32-bit offset.
  const uint64_t far = (4ULL << 30) + 5;
  const pf::IoPiece tail{"END", 3};
  ASSERT_TRUE(pf::WriteGatherAt(*f, far, &tail, 1).ok());
  EXPECT_EQ(*f->Tell(), 4u);
  EXPECT_EQ(*f->Size(), far + 3);
  ASSERT_TRUE(f->Close().ok());

  auto r = pf::File::Open(path, pf::OpenMode::kRead);
  ASSERT_TRUE(r.ok());
  std::string head(6 + 2000, '\0');
  ASSERT_TRUE(r->ReadExact(head.data(), head.size()).ok());
  std::string expected = "012X45";
  for (int i = 0; i < 1000; ++i) expected += ab;
  EXPECT_EQ(head, expected);
  ASSERT_TRUE(r->Seek(static_cast<int64_t>(far)).ok());
  char end[3];
  ASSERT_TRUE(r->ReadExact(end, 3).ok());
  EXPECT_EQ(std::string(end, 3), "END");
}
