// The writer's side of the format: the names of a complete set and the header built from a
// set's fields (sealed, and unsealed while the first volume is written).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/container_header.h"
#include "format/set_names.h"

using namespace zk::format;

namespace {

// Checks volume naming and header building against literal expected values. Narrow cuts each
// UTF-16 unit to one char, which is exact only for ASCII names such as those used here. The header
// test builds one set of fields twice, sealed and then unsealed, and compares the two results.
std::vector<std::string> Narrow(const std::vector<std::u16string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.emplace_back(n.begin(), n.end());
  return out;
}

TEST(CompleteSetNames, OneVolumeIsBareAndMoreArePaddedToTheCount) {
  struct Case {
    const char16_t* extension;
    uint32_t count;
    std::vector<std::string> names;
  } cases[] = {
      {u".zf4", 1, {"/d/x.zf4"}},     {u".zf4", 3, {"/d/x.zf4", "/d/x.zf41", "/d/x.zf42"}},
      {u".jpg", 1, {"/d/x.jpg"}},     {u".000", 3, {"/d/x_1.000", "/d/x_2.000", "/d/x_3.000"}},
      {u"", 2, {"/d/x_1", "/d/x_2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(Narrow(CompleteSetNames(u"/d/x", c.extension, c.count)), c.names);
  }
  // The count sets the width: 12 has two digits, so the first volume is _01, whereas a set of
  // three starts at _1.
  const auto twelve = Narrow(CompleteSetNames(u"/d/x", u".000", 12));
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_EQ(twelve.front(), "/d/x_01.000");
  EXPECT_EQ(twelve.back(), "/d/x_12.000");
}

TEST(BuildHeader, FieldsLandAtTheirOffsetsAndAnUnsealedHeaderIsNoContainer) {
  HeaderFields f;
  f.attempts = 0;
  f.revision = 3;
  f.layout = 1;
  f.predicted_extra = 9;
  f.extra_volumes = 4;
  f.folder_flag = 1;
  f.continuation = true;
  f.split_threshold = uint64_t{650} << 20;
  HeaderBytes h;
  ASSERT_TRUE(BuildHeader(f, h));
  int32_t counter = 0;
  ASSERT_EQ(DecryptAttemptBlock(&h[kOffBlockA], &counter), AttemptBlock::kOk);
  // Zero attempts in the fields comes back from the block as kUnlimitedAttempts, not as 0.
  EXPECT_EQ(counter, kUnlimitedAttempts);
  EXPECT_TRUE(std::equal(&h[kOffBlockA], &h[kOffBlockA] + 16, &h[kOffBlockB]));
  EXPECT_TRUE(std::equal(&h[kOffBlockA], &h[kOffBlockA] + 16, &h[kOffBlockC]));
  // Numbers are stored low byte first: predicted_extra 9 begins at byte 56 and extra_volumes 4 at
  // byte 60. The last two bytes, 0x8A 0x02, read as 0x028A = 650, so the threshold is kept in MiB.
  const std::vector<uint8_t> tail(h.begin() + 48, h.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{2, 0, 3, 21, 1,    0,    0, 0, 9, 0,    0,    0,
                                        4, 0, 0, 0,  0xCB, 0xCA, 0, 0, 1, 0xC9, 0x8A, 0x02}));
  // Unsealed: the same bytes after the blocks, and blocks that open as nothing.
  f.sealed = false;
  HeaderBytes open;
  ASSERT_TRUE(BuildHeader(f, open));
  EXPECT_TRUE(std::equal(h.begin() + 48, h.end(), open.begin() + 48));
  // With equal tails, only the blocks tell an unfinished header from a finished one.
  EXPECT_EQ(DecryptAttemptBlock(&open[kOffBlockA], &counter), AttemptBlock::kNotContainer);
  EXPECT_EQ(DecryptAttemptBlock(&open[kOffBlockC], &counter), AttemptBlock::kNotContainer);
}

}  // namespace
