// The ".pt$" archive: names, trailer and signature, the directory, entries restored with
// their times and attributes, the size limit, and archives that must not open.
#include "protected/packed_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/scratch.h"

namespace zk::protect {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Gives the UTF-16 paths that the archive calls take. The tests below write through those calls
// and then read many fields straight from the file's bytes, so the layout is checked apart from
// the archive reader.
std::u16string U(const fs::path& p) { return p.u16string(); }

// Reads a little-endian value byte by byte, so p needs no alignment: 01 02 00 00 gives 513.
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(PackedArchive, OpensOnlyPathsEndingInTheSuffix) {
  test::ScratchDir dir;
  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"a.pt$", true}, {"b.PT$", true},  {"c.Pt$", true},
               {"d.pt", false}, {"e.pts", false}, {"pt$", false}};
  // The suffix matches in either case but needs its dot, so plain "pt$" is refused.
  for (const auto& c : cases) {
    const int32_t h = OpenArchiveForWrite(U(dir / c.name));
    EXPECT_EQ(h != kNoArchive, c.opens) << c.name;
    if (h != kNoArchive) {
      CloseArchive(h);
      // Nothing was added, so closing removed the archive again.
      EXPECT_FALSE(fs::exists(dir / c.name)) << c.name;
    }
  }
}

TEST(PackedArchive, TrailerCarriesTimeDigitsAndAdjustedSignature) {
  test::ScratchDir dir;
  test::WriteFile(dir / "src.txt", std::string("hello archive"));
  ASSERT_TRUE(PackFile(U(dir / "src.txt"), U(dir / "one.pt$")));
  const Bytes a = test::ReadFile(dir / "one.pt$");
  // Must stop the test on failure, since the pointers below are computed back from the end of the
  // file.
  ASSERT_GE(a.size(), kArchiveTrailerSize + kDirectoryRecordSize + kEntryHeaderSize);
  const uint8_t* t = a.data() + a.size() - kArchiveTrailerSize;
  unsigned sum = 0;
  for (int i = 0; i < 14; ++i) {
    EXPECT_TRUE(t[i] >= '0' && t[i] <= '9') << i;
    // Sums the character codes, not the digit values. Fourteen '0' characters would give 14 * 48 =
    // 672, and the first signature byte would be 'K' (75) + 672 = 747, kept as 235 in one byte.
    sum += t[i];
  }
  EXPECT_EQ(t[14], 0);
  EXPECT_EQ(t[15], 0);
  const char sig[] = "KQX_mk_PEL";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t[16 + i], static_cast<uint8_t>(sig[i] + sum)) << i;
  for (std::size_t i = 26; i < 288; ++i) ASSERT_EQ(t[i], 0) << i;
  // The entry count follows the zero padding.
  EXPECT_EQ(Get32(t + 288), 1u);

  // Entry header and directory record.
  const uint8_t* h = a.data();
  EXPECT_EQ(Get32(h + kEhIndex), 0u);
  EXPECT_EQ(Get32(h + kEhOffset), 0u);
  EXPECT_EQ(Get32(h + kEhMethod), 1u);
  EXPECT_EQ(Get32(h + kEhSize), 13u);
  const uint32_t compressed = Get32(h + kEhCompressed);
  // Header, compressed data, directory record and trailer follow each other with no gaps.
  EXPECT_EQ(a.size(), kEntryHeaderSize + compressed + kDirectoryRecordSize + kArchiveTrailerSize);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(h + kEhWrite)), 14u);
  const uint8_t* d = a.data() + kEntryHeaderSize + compressed;
  const char16_t name[] = u"src.txt";
  // Eight 16-bit units are the seven characters of the name and its terminator. The folder of the
  // source path is not stored.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d[2 * i] | d[2 * i + 1] << 8, name[i]) << i;
  EXPECT_EQ(Get32(d + kDrOffset), 0u);
}

TEST(PackedArchive, RestoresContentTimesAndAttributes) {
  test::ScratchDir dir;
  // Covers no data, a single byte, a long run that compresses well and random bytes that hardly
  // compress.
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {{"empty", {}},
               {"tiny", Bytes{'x'}},
               {"text", Bytes(70000, 'q')},
               {"binary", test::RandomBytes(150000, 5)}};
  for (const auto& c : cases) {
    const fs::path src = dir / c.name;
    test::WriteFile(src, c.data);
    platform::FileTimes times;
    times.last_access = 132000000000000000ull;  // whole seconds: the text keeps seconds only
    times.last_write = 131000000000000000ull;
    ASSERT_TRUE(platform::SetFileTimes(U(src), times).ok());
    const std::u16string archive = U(src) + u".pt$";
    ASSERT_TRUE(PackFile(U(src), archive)) << c.name;
    if (c.data.empty()) {
      // An empty file still gets an entry header, with size 0.
      EXPECT_EQ(Get32(test::ReadFile(dir / (std::string(c.name) + ".pt$")).data() + kEhSize), 0u);
    }
    const fs::path out = dir / "out" / c.name;
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(UnpackFile(archive, U(out))) << c.name;
    EXPECT_EQ(test::ReadFile(out), c.data) << c.name;
    auto restored = platform::GetFileTimes(U(out));
    ASSERT_TRUE(restored.ok());
    // Reading the file just above may move its access time, so the write time is the one to
    // compare.
    EXPECT_EQ(restored->last_write, times.last_write) << c.name;
  }
}

TEST(PackedArchive, HoldsSeveralEntriesNewestFirstInTheDirectory) {
  test::ScratchDir dir;
  test::WriteFile(dir / "a", std::string(5000, 'a'));
  test::WriteFile(dir / "b", test::RandomBytes(3000, 9));
  const std::u16string archive = U(dir / "many.pt$");
  int32_t h = OpenArchiveForWrite(archive);
  ASSERT_NE(h, kNoArchive);
  EXPECT_EQ(AddToArchive(h, U(dir / "a")), kPaOk);
  EXPECT_EQ(AddToArchive(h, U(dir / "b")), kPaOk);
  // A source that can't be opened adds no entry and leaves the archive usable: the count below is
  // still 2.
  EXPECT_EQ(AddToArchive(h, U(dir / "missing")), kPaSourceOpen);
  CloseArchive(h);

  const Bytes bytes = test::ReadFile(dir / "many.pt$");
  EXPECT_EQ(Get32(bytes.data() + bytes.size() - 4), 2u);
  // The first directory record names the newest entry.
  const uint32_t c0 = Get32(bytes.data() + kEhCompressed);
  const uint8_t* second = bytes.data() + kEntryHeaderSize + c0;
  EXPECT_EQ(Get32(second + kEhIndex), 1u);
  // Entries are stored in the order they were added, so "b" starts right after the header and data
  // of "a". Only the directory runs the other way.
  EXPECT_EQ(Get32(second + kEhOffset), kEntryHeaderSize + c0);
  const uint8_t* dirrec = second + kEntryHeaderSize + Get32(second + kEhCompressed);
  // This is the low byte of the first UTF-16 unit of the name.
  EXPECT_EQ(dirrec[0], 'b');

  h = OpenArchiveForRead(archive);
  ASSERT_NE(h, kNoArchive);
  fs::create_directories(dir / "out" / "sub");
  // The entry is found by the last part of the target path, so "out/a" matches the entry added
  // from another folder.
  EXPECT_EQ(ExtractFromArchive(h, U(dir / "out" / "a")), kPaOk);
  EXPECT_EQ(ExtractFromArchive(h, U(dir / "out" / "b")), kPaOk);
  EXPECT_EQ(ExtractFromArchive(h, U(dir / "out" / "c")), kPaNoEntry);
  EXPECT_EQ(ExtractFromArchive(h, u""), kPaNoEntry);
  // With a folder the name's relative part lands inside it; climbing out is refused.
  EXPECT_EQ(ExtractFromArchive(h, u"/sub/a", U(dir / "out")), kPaOk);
  // Resolved, this path would be "out/a", outside the given folder. The check below that "inner"
  // doesn't exist shows that the refusal also creates no folder.
  EXPECT_EQ(ExtractFromArchive(h, u"../a", U(dir / "out" / "inner")), kPaNoEntry);
  CloseArchive(h);
  EXPECT_EQ(test::ReadFile(dir / "out" / "a"), Bytes(5000, 'a'));
  EXPECT_EQ(test::ReadFile(dir / "out" / "b"), test::RandomBytes(3000, 9));
  EXPECT_EQ(test::ReadFile(dir / "out" / "sub" / "a"), Bytes(5000, 'a'));
  EXPECT_FALSE(fs::exists(dir / "out" / "inner"));
  EXPECT_TRUE(fs::exists(archive)) << "an archive opened for reading is never removed";
}

TEST(PackedArchive, RefusesDamagedArchives) {
  test::ScratchDir dir;
  test::WriteFile(dir / "src", std::string(2000, 'z'));
  ASSERT_TRUE(PackFile(U(dir / "src"), U(dir / "good.pt$")));
  const Bytes good = test::ReadFile(dir / "good.pt$");
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // 200 bytes are fewer than one trailer, whose count field alone starts at offset 288.
  cases.push_back({"short.pt$", Bytes(good.end() - 200, good.end())});
  Bytes bad_sig = good;
  bad_sig[bad_sig.size() - kArchiveTrailerSize + 16] ^= 1;
  cases.push_back({"sig.pt$", bad_sig});
  Bytes bad_time = good;
  // Flipping the lowest bit turns one digit into another ('0' into '1', '9' into '8'), so the text
  // still looks like a time. The digit sum moves by one, and with it every expected signature
  // byte.
  bad_time[bad_time.size() - kArchiveTrailerSize + 3] ^= 1;  // the signature no longer matches
  cases.push_back({"time.pt$", bad_time});
  Bytes many = good;
  // The count is little-endian, so changing its low byte turns 1 into 255.
  many[many.size() - 4] = 0xFF;  // more directory records than the file holds
  cases.push_back({"count.pt$", many});
  for (const auto& c : cases) {
    test::WriteFile(dir / c.name, c.bytes);
    const int32_t h = OpenArchiveForRead(U(dir / c.name));
    EXPECT_EQ(h, kNoArchive) << c.name;
    if (h != kNoArchive) CloseArchive(h);
  }
  // A damaged method or stream fails the extraction, not the open.
  Bytes method = good;
  // The first entry's header starts at offset 0 of the file, so the constant works as an index.
  // Trailer and directory stay intact, which is why the open still succeeds.
  method[kEhMethod] = 2;
  test::WriteFile(dir / "method.pt$", method);
  int32_t h = OpenArchiveForRead(U(dir / "method.pt$"));
  ASSERT_NE(h, kNoArchive);
  EXPECT_EQ(ExtractFromArchive(h, U(dir / "src")), kPaBadMethod);
  CloseArchive(h);
}

TEST(PackedArchive, RefusesEntriesBeyondTheSizeLimit) {
  test::ScratchDir dir;
  // A sparse file: the check comes before any byte is read.
  const fs::path big = dir / "big";
  test::WriteFile(big, std::string());
  // One byte more than the limit leaves once the trailer is taken off.
  fs::resize_file(big, kArchiveLimit - kArchiveTrailerSize + 1);
  const std::u16string archive = U(dir / "big.pt$");
  const int32_t h = OpenArchiveForWrite(archive);
  ASSERT_NE(h, kNoArchive);
  EXPECT_EQ(AddToArchive(h, U(big)), kPaTooLarge);
  CloseArchive(h);
  // The refused entry left the archive empty, so closing it removed the file.
  EXPECT_FALSE(fs::exists(dir / "big.pt$"));
}

TEST(PackedArchive, TimeTextRoundTripsInLocalTime) {
  const uint64_t t = 133000000000000000ull;  // a whole second
  const std::string text = ArchiveTimeText(t);
  ASSERT_EQ(text.size(), 14u);
  // Fourteen digits and two zero bytes, the same shape as the start of the trailer.
  char field[16] = {};
  std::memcpy(field, text.data(), 14);
  EXPECT_EQ(ParseArchiveTimeText(field, sizeof field), t);
  // Thirteen characters, month 13 and a letter among the digits. Each must give 0, the value that
  // marks a text as unreadable.
  const char* bad[] = {"2024133101010", "20241301010101", "2024x101010101"};
  for (const char* b : bad) {
    char f[16] = {};
    std::memcpy(f, b, std::strlen(b));
    EXPECT_EQ(ParseArchiveTimeText(f, sizeof f), 0u) << b;
  }
}

}  // namespace
}  // namespace zk::protect
