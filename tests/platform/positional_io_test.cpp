// Positional, gathered writes: the pieces land one after the other at the offset, and the
// file's own position stays where it was. Positional reads: short only at the end, nothing at
// or past it, and several threads reading one handle each get their own bytes.
#include "platform/positional_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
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

TEST(PositionalIo, ReadAtReadsAtTheOffsetAndStopsAtTheEnd) {
  zk::test::ScratchDir dir;
  const auto path = (dir / "r").u16string();
  {
    auto f = pf::File::Open(path, pf::OpenMode::kWriteCreateAlways);
    ASSERT_TRUE(f.ok());
    std::string body(100000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(f->Write(body.data(), body.size()).ok());
    const uint64_t far = (4ULL << 30) + 11;
    const pf::IoPiece tail{"FAR", 3};
    ASSERT_TRUE(pf::WriteGatherAt(*f, far, &tail, 1).ok());
  }
  auto r = pf::File::Open(path, pf::OpenMode::kRead);
  ASSERT_TRUE(r.ok());
  const uint64_t size = (4ULL << 30) + 14;
  struct Case {
    uint64_t offset;
    std::size_t n;
    std::size_t expect;
  } cases[] = {{0, 10, 10},  {99990, 20, 20},     {(4ULL << 30) + 11, 3, 3}, {(4ULL << 30) + 12, 10, 2},
               {size, 5, 0}, {size + 1000, 5, 0}, {(8ULL << 30), 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string out(c.n, 'z');
    auto got = pf::ReadAt(*r, c.offset, out.data(), c.n);
    ASSERT_TRUE(got.ok()) << got.error().code;
    EXPECT_EQ(*got, c.expect);
  }
  std::string far(3, '\0');
  ASSERT_TRUE(pf::ReadAt(*r, (4ULL << 30) + 11, far.data(), 3).ok());
  EXPECT_EQ(far, "FAR");

  // Threads reading the same handle at their own offsets all get their own bytes.
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const uint64_t at = static_cast<uint64_t>((t * 977 + round * 131) % 90000);
        unsigned char buf[4096];
        auto got = pf::ReadAt(*r, at, buf, sizeof buf);
        if (!got || *got != sizeof buf) {
          ++bad[t];
          continue;
        }
        for (std::size_t i = 0; i < sizeof buf; ++i) {
          const uint64_t k = at + i;
          if (buf[i] != static_cast<unsigned char>(k * 7 + k / 251)) {
            ++bad[t];
            break;
          }
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}
