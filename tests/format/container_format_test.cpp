/*
 * Checks the container format's building blocks against values written out by hand: the entry
 * record, the disguise trailer and its built-in picture, the names of split volumes, and the
 * encrypted attempt counter. The byte layouts are encoded, compared with literal bytes and decoded
 * again, so an encoder and decoder that drift together still fail. Volume names are tested from
 * the first volume to its continuations, back again, and through renumbering. The tests share no
 * objects, but the header key depends on a process-wide environment variable, which the last test
 * sets and must clear again.
 */
#include "format/container_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/environment.h"
#include "support/scratch.h"

using namespace zk::format;

namespace {

// Keeps just the low byte of each UTF-16 unit so that gtest prints names as plain text. That is
// lossless for the ASCII names used here; other characters would be cut.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

TEST(EntryRecordFormat, GoldenBytes) {
  // Each byte of the size differs, and the two halves of each time differ, so a swapped byte
  // order, half or field changes the output. For example, payload 40977 is 0xA011 and must be
  // stored as 11 A0.
  EntryRecord r;
  r.size = 0x0102030405060708ull;
  r.payload = 40977;
  r.attributes = 0x20;
  r.continues = 2;
  r.creation_time = 0x1111111122222222ull;
  r.access_time = 0x3333333344444444ull;
  r.write_time = 0x5555555566666666ull;
  r.name_bytes = 18;
  auto b = r.Encode();
  const uint8_t expected[52] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // size
                                0x11, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // payload 40977, zero word
                                0x20, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // attributes, continues
                                0x22, 0x22, 0x22, 0x22, 0x11, 0x11, 0x11, 0x11, 0x44, 0x44,
                                0x44, 0x44, 0x33, 0x33, 0x33, 0x33, 0x66, 0x66, 0x66, 0x66,
                                0x55, 0x55, 0x55, 0x55, 0x12, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(b.data(), expected, 52));
  EntryRecord back = EntryRecord::Decode(b.data());
  EXPECT_EQ(back.size, r.size);
  EXPECT_EQ(back.payload, 40977u);
  EXPECT_EQ(back.continues, 2u);
  EXPECT_EQ(back.write_time, r.write_time);
  EXPECT_EQ(back.name_bytes, 18u);
}

// The trailer is eight mark bytes followed by the picture length as a little-endian 32-bit number:
// 848 is 0x350, stored as 50 03 00 00.
TEST(DisguiseTrailerFormat, RoundTripAndRecognition) {
  auto t = EncodeTrailer(848);
  const uint8_t expected[12] = {'Z', 'F', 'E', '4', 'J', 'P', 'G', 0, 0x50, 0x03, 0, 0};
  EXPECT_EQ(0, std::memcmp(t.data(), expected, 12));
  EXPECT_EQ(DecodeTrailer(t.data()), 848u);
  // One wrong mark byte must give no length at all, although the length bytes are still intact.
  t[3] = '5';
  EXPECT_FALSE(DecodeTrailer(t.data()));
}

TEST(BuiltinDisguiseImage, IsAValidJpegOf100By100) {
  const uint8_t* img = BuiltinDisguiseImage();
  EXPECT_EQ(img[0], 0xFF);
  EXPECT_EQ(img[1], 0xD8);
  // The JPEG end marker FF D9 is followed by one zero byte that counts towards the picture size,
  // so the marker starts three bytes before the end.
  EXPECT_EQ(img[kBuiltinDisguiseSize - 3], 0xFF);
  EXPECT_EQ(img[kBuiltinDisguiseSize - 2], 0xD9);
  EXPECT_EQ(img[kBuiltinDisguiseSize - 1], 0x00);
  // An independent decoder must read it.
  if (std::system("command -v djpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) not installed";
  zk::test::ScratchDir dir;
  zk::test::WriteFile(dir / "d.jpg", std::vector<uint8_t>(img, img + kBuiltinDisguiseSize));
  std::string cmd = "djpeg -pnm '" + (dir / "d.jpg").string() + "' > '" + (dir / "d.pnm").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto pnm = zk::test::ReadFile(dir / "d.pnm");
  // Eleven characters cover "P6\n" (3) and "100 100\n" (8), which proves format and dimensions
  // without the pixels.
  std::string head(pnm.begin(), pnm.begin() + 11);
  EXPECT_EQ(head, "P6\n100 100\n");
  EXPECT_EQ(pnm.size(), 15u + 100 * 100 * 3);  // "P6\n100 100\n255\n" + pixels
}

struct NameCase {
  const char16_t* first;
  uint32_t volumes;
  std::vector<std::u16string> expected;  // continuation volumes 1..volumes-1
};

TEST(VolumeNames, ContinuationNames) {
  const NameCase cases[] = {
      {u"/d/x.zf4", 3, {u"/d/x.zf41", u"/d/x.zf42"}},
      {u"/d/x_1.000", 3, {u"/d/x_2.000", u"/d/x_3.000"}},
      {u"/d/x_01.000",
       12,
       {u"/d/x_02.000", u"/d/x_03.000", u"/d/x_04.000", u"/d/x_05.000", u"/d/x_06.000", u"/d/x_07.000",
        u"/d/x_08.000", u"/d/x_09.000", u"/d/x_10.000", u"/d/x_11.000", u"/d/x_12.000"}},
      {u"/d/pic_1.jpg", 3, {u"/d/pic_2.jpg", u"/d/pic_3.jpg"}},
      // An underscore in a folder name is not the volume number's.
      {u"/my_dir/pic_1.jpg", 2, {u"/my_dir/pic_2.jpg"}},
  };
  for (const auto& c : cases) {
    // The width comes from the total volume count, so 12 volumes give two digits and k = 1 after
    // x_01 yields x_02, not x_2.
    int width = DigitCount(c.volumes);
    // Here k counts continuations from 1. A name with an underscore number shows k + 1, because
    // its first volume is already 1; otherwise k itself is appended to the extension.
    for (uint32_t k = 1; k < c.volumes; ++k)
      EXPECT_EQ(Narrow(ContinuationVolumeName(c.first, k, width)), Narrow(c.expected[k - 1]))
          << Narrow(c.first) << " k=" << k;
  }
  // 64-byte headers: the first volume's full path and the padded number.
  EXPECT_EQ(Narrow(ContinuationVolumeName(u"/d/old.zf3", 2, 2, false)), "/d/old.zf302");
}

TEST(VolumeNames, FirstVolumeFromContinuation) {
  struct {
    const char16_t* given;
    const char* first;  // empty: refused
  } cases[] = {
      {u"/d/pic_3.jpg", "/d/pic_1.jpg"},
      {u"/d/pic_03.jpg", "/d/pic_01.jpg"},  // width as written
      {u"/d/a_b_12.000", "/d/a_b_01.000"},
      {u"/d/x.zf41", ""},     // no underscore before the extension
      {u"/d/pic_0.jpg", ""},  // reads as 0
      {u"/d_3/pic.jpg", ""},  // the underscore is in the folder
  };
  for (const auto& c : cases) {
    auto first = FirstVolumeName(c.given);
    if (*c.first == 0) {
      EXPECT_FALSE(first) << Narrow(c.given);
    } else {
      // Must be an assertion that stops the test, since the next line dereferences the result.
      ASSERT_TRUE(first) << Narrow(c.given);
      EXPECT_EQ(Narrow(*first), c.first);
    }
  }
}

TEST(VolumeNames, Renumbering) {
  // Predicted ten volumes, five made: x_01..x_05 become x_1..x_5.
  EXPECT_EQ(Narrow(RenumberedVolumeName(u"/d/x_01.000", 1)), "/d/x_1.000");
  // The second argument is the new digit width, with 0 meaning that the number is dropped.
  EXPECT_EQ(Narrow(RenumberedVolumeName(u"/d/x_05.000", 1)), "/d/x_5.000");
  // No continuation volume at all: the number goes.
  EXPECT_EQ(Narrow(RenumberedVolumeName(u"/d/pic_1.jpg", 0)), "/d/pic.jpg");
  // Only a number that is all digits counts as the writer's.
  EXPECT_EQ(Narrow(RenumberedVolumeName(u"/d/my_pic.jpg", 0)), "/d/my_pic.jpg");
  EXPECT_EQ(Narrow(RenumberedVolumeName(u"/d/pic.jpg", 0)), "/d/pic.jpg");
  EXPECT_EQ(DigitCount(0), 1);
  EXPECT_EQ(DigitCount(9), 1);
  EXPECT_EQ(DigitCount(10), 2);
  EXPECT_EQ(Narrow(PaddedNumber(7, 3)), "007");
}

TEST(HeaderKey, AttemptBlocksRoundTripAndAreKeyedByTheSetting) {
  for (int32_t counter : {kUnlimitedAttempts, 0, 1, 3, 10, 0x7FFFFFFF}) {
    uint8_t block[16];
    ASSERT_TRUE(EncryptAttemptBlock(counter, block));
    // A start value that is none of the tested counters, so a decode that reports success without
    // writing its output is caught.
    int32_t back = 12345;
    ASSERT_EQ(DecryptAttemptBlock(block, &back), AttemptBlock::kOk);
    EXPECT_EQ(back, counter);
  }
  // Sixteen bytes that are not an attempt block decrypt to garbage in the first 12 bytes.
  uint8_t junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  int32_t counter = 0;
  EXPECT_EQ(DecryptAttemptBlock(junk, &counter), AttemptBlock::kNotContainer);
  // Another site's pass-phrase byte makes another header key.
  uint8_t block[16];
  ASSERT_TRUE(EncryptAttemptBlock(3, block));
  zk::test::SetEnv("ZARK_HEADER_KEY_BYTE", "0x11");
  // A non-fatal check on purpose: a failure here must still reach the line that clears the
  // variable, or later tests in this process would run with the other key.
  EXPECT_EQ(DecryptAttemptBlock(block, &counter), AttemptBlock::kNotContainer);
  zk::test::UnsetEnv("ZARK_HEADER_KEY_BYTE");
  // The same block decodes again, which shows that the key follows the current setting and is not
  // fixed at first use.
  EXPECT_EQ(DecryptAttemptBlock(block, &counter), AttemptBlock::kOk);
}
