/*
 * Pins down the byte formats of a self-decrypting program: trailer, companion mark, string block,
 * icon choice, resource area and the area's place in an ELF file. The tests mostly build a valid
 * sample, check its bytes or read it back, then damage copies and expect a refusal. They share no
 * state, so they can run in any order. Icon files come from MakeIcon, and the ELF test searches
 * the running executable that ReadSelf returns.
 */
#include "selfextract/sfx_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "format/container_format.h"
#include "selfextract/sfx_fixture.h"

using namespace zk::sfx;
using zk::format::Load16;
using zk::format::Load32;
using zk::format::Store16;
using zk::format::Store32;

namespace {

// Returns the encoded trailer as a vector, so that it can stand in the case tables beside
// hand-made tails of other lengths.
std::vector<uint8_t> TrailerBytes(uint32_t container, uint32_t companion, const std::u16string& path) {
  ProgramTrailer t;
  t.container_length = container;
  t.companion_length = companion;
  t.container_path = path;
  auto a = EncodeProgramTrailer(t);
  return {a.begin(), a.end()};
}

}  // namespace

TEST(ProgramTrailer, BytesAndLayout) {
  auto bytes = TrailerBytes(1000, 24, u"/home/u/report.zf4");
  // Two 32-bit lengths and 260 UTF-16 units make 8 + 520 = 528 bytes, which leaves 259 characters
  // for the path and one unit for its terminator.
  ASSERT_EQ(bytes.size(), 528u);
  EXPECT_EQ(Load32(bytes.data()), 1000u);
  EXPECT_EQ(Load32(bytes.data() + 4), 24u);
  EXPECT_EQ(Load16(bytes.data() + 8), u'/');
  EXPECT_EQ(Load16(bytes.data() + 8 + 2 * 17), u'4');
  // The path has 18 characters, so its last one is at bytes 42 and 43, and everything from byte 44
  // on must be zero.
  for (std::size_t i = 8 + 2 * 18; i < 528; ++i) ASSERT_EQ(bytes[i], 0) << i;

  // A program of stub 300 + companion 24 + container 1000 + trailer.
  LayoutError error = LayoutError::kTooShort;
  // Offsets are worked out backwards from the end: 1852 - 528 = 1324 is where the trailer starts,
  // 1324 - 1000 = 324 the container and 324 - 24 = 300 the companion. The error starts as
  // kTooShort, so success has to reset it to kNone.
  auto layout = ParseProgramLayout(300 + 24 + 1000 + 528, bytes, &error);
  ASSERT_TRUE(layout);
  EXPECT_EQ(error, LayoutError::kNone);
  EXPECT_EQ(layout->container_offset, 324u);
  EXPECT_EQ(layout->companion_offset, 300u);
  EXPECT_EQ(layout->trailer.container_path, u"/home/u/report.zf4");
  EXPECT_EQ(layout->container_name, u"report.zf4");

  // A path of the full 259 characters still fits with its terminator.
  std::u16string longest(259, u'a');
  auto full = ParseProgramLayout(2000, TrailerBytes(10, 0, longest), &error);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->trailer.container_path, longest);
}

TEST(ProgramTrailer, DamagedTrailersAreRefused) {
  std::vector<uint8_t> unterminated = TrailerBytes(10, 0, u"x");
  // Overwrites all 260 path units but leaves the two lengths in the first 8 bytes valid, so that
  // only the missing terminator can cause the refusal.
  for (std::size_t i = 8; i < 528; i += 2) Store16(unterminated.data() + i, u'a');
  struct Case {
    const char* what;
    uint64_t file_size;
    std::vector<uint8_t> tail;
    LayoutError expected;
  } cases[] = {
      {"file shorter than a trailer", 527, std::vector<uint8_t>(527), LayoutError::kTooShort},
      {"empty container", 2000, TrailerBytes(0, 0, u"a.zf4"), LayoutError::kEmptyContainer},
      {"container beyond the file", 1000, TrailerBytes(473, 0, u"a.zf4"), LayoutError::kContainerBeyond},
      {"companion beyond the file", 1000, TrailerBytes(400, 73, u"a.zf4"), LayoutError::kCompanionBeyond},
      {"path without terminator", 2000, unterminated, LayoutError::kPathUnterminated},
      {"empty path", 2000, TrailerBytes(10, 0, u""), LayoutError::kBadName},
      {"path ending in a separator", 2000, TrailerBytes(10, 0, u"C:\\data\\"), LayoutError::kBadName},
      {"dot-dot name", 2000, TrailerBytes(10, 0, u"/tmp/.."), LayoutError::kBadName},
      {"control character", 2000, TrailerBytes(10, 0, u"a\nb.zf4"), LayoutError::kBadName},
  };
  // The two size cases miss by one byte. A file of 1000 has 1000 - 528 = 472 bytes before the
  // trailer, so a container of 473 is too long; after a container of 400 there are 72 left, too
  // few for a companion of 73.
  for (const auto& c : cases) {
    LayoutError error = LayoutError::kNone;
    EXPECT_FALSE(ParseProgramLayout(c.file_size, c.tail, &error)) << c.what;
    EXPECT_EQ(error, c.expected) << c.what;
    EXPECT_STRNE(LayoutErrorText(error), "unknown error");
  }
  // Exactly filling the file is allowed: container right after a zero-length stub.
  EXPECT_TRUE(ParseProgramLayout(1000, TrailerBytes(472, 0, u"a.zf4"), nullptr));
}

TEST(ProgramTrailer, NameTakenAfterEitherSeparator) {
  EXPECT_EQ(SafeFileName(u"C:\\Users\\a\\doc.zf4"), u"doc.zf4");
  EXPECT_EQ(SafeFileName(u"/srv/x/doc.000"), u"doc.000");
  EXPECT_EQ(SafeFileName(u"plain"), u"plain");
  // Only the last component counts: the dot-dot before it is dropped with the rest of the path,
  // while a last component that is itself a dot is refused below.
  EXPECT_EQ(SafeFileName(u"a/b\\..\\c"), u"c");
  EXPECT_FALSE(SafeFileName(u"a/."));
}

TEST(Companion, MarkFoundBeforeTheContainer) {
  auto bytes = EncodeCompanion("licence text");
  ASSERT_EQ(bytes.size(), 12u + kCompanionMarkSize);
  std::span<const uint8_t> mark(bytes.data() + bytes.size() - kCompanionMarkSize, kCompanionMarkSize);
  // The second argument is the room for text and mark together, and the result is the length of
  // the text alone.
  EXPECT_EQ(ParseCompanionMark(mark, bytes.size()), 12u);
  // Claims more text than there is room for, or no mark at all.
  EXPECT_FALSE(ParseCompanionMark(mark, bytes.size() - 1));
  std::vector<uint8_t> other(kCompanionMarkSize, 0);
  EXPECT_FALSE(ParseCompanionMark(other, 100));
}

TEST(StringBlock, FixedLengthSlotAtItsIndex) {
  auto first = EncodeStringBlock(0, u"Hello");
  ASSERT_EQ(first.size(), 534u);
  // The stored length is 250 however short the text is; NULs fill the rest, and ReadBlockString
  // returns only what precedes them.
  EXPECT_EQ(Load16(first.data()), 250);
  EXPECT_EQ(Load16(first.data() + 2), u'H');
  EXPECT_EQ(Load16(first.data() + 10), u'o');
  for (std::size_t i = 12; i < 534; ++i) ASSERT_EQ(first[i], 0) << i;
  EXPECT_EQ(ReadBlockString(first, 0), u"Hello");
  EXPECT_EQ(ReadBlockString(first, 1), u"");
  EXPECT_EQ(ReadBlockString(first, 15), u"");

  auto ninth = EncodeStringBlock(8, u"日本語");
  // Each of the eight strings before index 8 is an empty one, a zero length word of 2 bytes, so
  // the text's own slot starts at byte 16.
  for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(ninth[i], 0) << i;
  EXPECT_EQ(Load16(ninth.data() + 16), 250);
  EXPECT_EQ(Load16(ninth.data() + 18), u'日');
  EXPECT_EQ(ReadBlockString(ninth, 8), u"日本語");
  EXPECT_EQ(ReadBlockString(ninth, 0), u"");

  std::u16string full(250, u'z');
  // A text of 250 characters leaves no NUL in its slot, so reading has to stop at the stored
  // length.
  EXPECT_EQ(ReadBlockString(EncodeStringBlock(0, full), 0), full);

  // A length running past the block's end is malformed.
  std::vector<uint8_t> bad(first.begin(), first.end());
  // 300 characters would need 2 + 600 bytes, more than the 534 of the block.
  Store16(bad.data(), 300);
  EXPECT_FALSE(ReadBlockString(bad, 0));
  EXPECT_FALSE(ReadBlockString(bad, 16));
}

TEST(IconFile, PicksThe32By32SixteenColourImage) {
  // Three entries: 16 x 16 x 16, 32 x 32 x 256 (colour count 0), 32 x 32 x 16.
  auto icon = zk::test::MakeIcon({{16, 16, 16, 40}, {32, 32, 0, 50}, {32, 32, 16, 60}});
  IconError error = IconError::kUnreadable;
  // The 256-colour entry has the right dimensions and comes first, so a choice by size alone would
  // return 50 bytes of value 2 instead of 60 bytes of value 3.
  auto image = SelectIconImage(icon, &error);
  ASSERT_TRUE(image);
  EXPECT_EQ(error, IconError::kNone);
  ASSERT_EQ(image->size(), 60u);
  EXPECT_EQ((*image)[0], 3);  // MakeIcon fills image i with the byte i + 1

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    IconError expected;
  } cases[] = {
      {"no such image", zk::test::MakeIcon({{16, 16, 16, 40}, {32, 32, 2, 40}, {48, 48, 16, 40}}),
       IconError::kNoSuchImage},
      {"no images", zk::test::MakeIcon({}), IconError::kNoSuchImage},
      {"shorter than its header", std::vector<uint8_t>(5), IconError::kUnreadable},
      {"directory cut short", std::vector<uint8_t>(icon.begin(), icon.begin() + 20), IconError::kUnreadable},
      {"image data cut short", std::vector<uint8_t>(icon.begin(), icon.end() - 1), IconError::kUnreadable},
  };
  // The cut at 20 bytes leaves the 6-byte header and 14 of the first entry's 16 bytes. The cut at
  // the end takes one byte from the third image, the very one that would be chosen.
  for (const auto& c : cases) {
    EXPECT_FALSE(SelectIconImage(c.file, &error)) << c.what;
    EXPECT_EQ(error, c.expected) << c.what;
  }
}

TEST(ResourceArea, EmptyAreaAndWrites) {
  auto empty = EmptyResourceArea();
  std::vector<uint8_t> area(empty.begin(), empty.end());
  auto parsed = ParseResourceArea(area);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->slots.size(), 3u);
  // String resources are stored in blocks of 16, numbered id / 16 + 1. Text 6000 is therefore in
  // block 376 at index 0, and text 7000 in block 438 at index 8, the index used for the write
  // below.
  const ResourceSlot* first = parsed->Find(kTypeString, 376);
  const ResourceSlot* second = parsed->Find(kTypeString, 438);
  const ResourceSlot* icon = parsed->Find(kTypeIcon, 1);
  ASSERT_TRUE(first && second && icon);
  EXPECT_EQ(first->language, 1041);
  EXPECT_EQ(first->length, 0u);
  EXPECT_EQ(ReadPersonalTexts(area).first, u"");

  auto block = EncodeStringBlock(8, u"after");
  ASSERT_TRUE(WriteResource(area, kTypeString, 438, block));
  std::vector<uint8_t> image(kIconCapacity, 0xAB);
  ASSERT_TRUE(WriteResource(area, kTypeIcon, 1, image));
  image.push_back(0);
  // One byte over the capacity is enough for a refusal, and the length check after the second
  // parse shows that the earlier icon's length was kept.
  EXPECT_FALSE(WriteResource(area, kTypeIcon, 1, image)) << "larger than the slot";
  EXPECT_FALSE(WriteResource(area, kTypeString, 377, block)) << "no such slot";

  auto texts = ReadPersonalTexts(area);
  EXPECT_EQ(texts.first, u"");
  EXPECT_EQ(texts.second, u"after");
  auto again = ParseResourceArea(area);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Data(*again->Find(kTypeIcon, 1)).size(), kIconCapacity);
  EXPECT_EQ(again->Data(*again->Find(kTypeString, 438)).size(), kStringBlockSize);
}

TEST(ResourceArea, MalformedAreasAreRefused) {
  auto good = EmptyResourceArea();
  // Every call changes a fresh copy of the good area, so each case has a single fault.
  auto mutate = [&](auto change) {
    std::vector<uint8_t> a(good.begin(), good.end());
    change(a);
    return a;
  };
  // Start of the second entry in the slot table. The cases below overwrite its id at +4, its
  // offset at +8 and its length at +16. The huge offset is one where adding 16 or more in 32 bits
  // wraps round to a small number and would seem to lie inside the area.
  const std::size_t slot1 = kAreaHeaderSize + kSlotEntrySize;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"bad magic", mutate([](auto& a) { a[0] = 'X'; })},
      {"size beyond the bytes", mutate([](auto& a) { Store32(a.data() + 8, kResourceAreaSize + 1); })},
      {"too many slots", mutate([](auto& a) { Store32(a.data() + 12, 17); })},
      {"table beyond the size", mutate([](auto& a) { Store32(a.data() + 8, 40); })},
      {"slot beyond the area",
       mutate([&](auto& a) { Store32(a.data() + slot1 + 8, kResourceAreaSize - 10); })},
      {"slot inside the table", mutate([&](auto& a) { Store32(a.data() + slot1 + 8, 20); })},
      {"overlapping slots",
       mutate([&](auto& a) { Store32(a.data() + slot1 + 8, kStringSlotOffset1 + 100); })},
      {"length above capacity", mutate([&](auto& a) { Store32(a.data() + slot1 + 16, 537); })},
      {"slot named twice", mutate([&](auto& a) { Store32(a.data() + slot1 + 4, 376); })},
      {"huge offset", mutate([&](auto& a) { Store32(a.data() + slot1 + 8, 0xFFFFFFF0u); })},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 15)},
  };
  // The reader and the writer have to refuse the same areas, whereas ReadPersonalTexts reports no
  // failure and gives empty texts.
  for (auto& c : cases) {
    EXPECT_FALSE(ParseResourceArea(c.bytes)) << c.what;
    EXPECT_FALSE(WriteResource(c.bytes, kTypeString, 376, EncodeStringBlock(0, u"x"))) << c.what;
    EXPECT_EQ(ReadPersonalTexts(c.bytes).first, u"") << c.what;
  }
}

TEST(ResourceSection, FoundInAnElfProgram) {
#ifdef _WIN32
  GTEST_SKIP() << "the test program is a PE file on Windows";
#endif
  // The test program carries a resource area of its own (support/test_stub.cpp).
  auto self = zk::test::ReadSelf();
  ASSERT_GT(self.size(), 64u);
  // The bytes come in through ctx, so this one reader serves the whole program and each damaged
  // copy.
  auto reader = [](void* ctx, uint64_t off, void* out, std::size_t n) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(ctx);
    if (off > bytes->size() || n > bytes->size() - off) return false;
    std::memcpy(out, bytes->data() + off, n);
    return true;
  };
  auto place = FindResourceSection(self.size(), reader, &self);
  ASSERT_TRUE(place);
  ASSERT_GE(place->size, kResourceAreaSize);
  std::span<const uint8_t> area(self.data() + place->offset, static_cast<std::size_t>(place->size));
  EXPECT_TRUE(ParseResourceArea(area));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"not ELF", std::vector<uint8_t>(4096, 0x41)},
      {"header only", std::vector<uint8_t>(self.begin(), self.begin() + 64)},
      {"section table cut off", std::vector<uint8_t>(self.begin(), self.begin() + self.size() / 2)},
      {"big-endian mark",
       [&] {
         // Byte 5 of an ELF header gives the byte order, and 2 means big-endian.
         auto b = self;
         b[5] = 2;
         return b;
       }()},
      {"string table index out of range",
       [&] {
         auto b = self;
         // In a 64-bit ELF header, 0x3E holds the index of the section that stores the section
         // names; without it no section can be found by name.
         Store16(b.data() + 0x3E, 0xFFFF);
         return b;
       }()},
  };
  // The size passed is that of the damaged copy, so a header that points to a section table beyond
  // the cut must lead to a refusal, not to a read past the end.
  for (auto& c : cases) EXPECT_FALSE(FindResourceSection(c.bytes.size(), reader, &c.bytes)) << c.what;
}
