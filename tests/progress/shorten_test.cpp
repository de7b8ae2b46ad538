// Shortening texts to one line with the three parameter sets, counted in UTF-16 units.
#include <gtest/gtest.h>

#include <string>

#include "progress/progress.h"

namespace {

using zk::progress::ShortenForDisplay;
using zk::progress::ShortenParams;

const std::u16string kDots = u".........";

// A text of n UTF-16 units whose every unit differs from its neighbours, with the separator
// at `sep` (none when sep < 0). `base` picks the alphabet (Latin or kana).
std::u16string Text(size_t n, int sep, char16_t base = u'a', int span = 26, char16_t separator = u'\\') {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += char16_t(base + (i % span));
  if (sep >= 0) s[sep] = separator;
  return s;
}

// Separators at 10 and 55: only the last one counts.
std::u16string TwoSeparators() {
  std::u16string s = Text(60, 55);
  s[10] = u'\\';
  return s;
}

struct ShortenCase {
  const char* name;
  ShortenParams params;
  std::u16string text;
  size_t head;  // expected: first `head` units, the dots, last `tail` units
  size_t tail;  // head == text.size() and tail == 0 means unchanged
};

class Shorten : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(Shorten, HeadDotsTail) {
  const ShortenCase& c = GetParam();
  std::u16string got = ShortenForDisplay(c.text, c.params, u'\\');
  if (c.tail == 0 && c.head == c.text.size()) {
    EXPECT_EQ(got, c.text);
    return;
  }
  std::u16string want = c.text.substr(0, c.head) + kDots + c.text.substr(c.text.size() - c.tail);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), std::min(c.head, c.text.size()) + 9 + c.tail);
}

constexpr ShortenParams kLine = zk::progress::kProgressLineShorten;
constexpr ShortenParams kFour = zk::progress::kOverwriteLineShorten;
constexpr ShortenParams kTwo = zk::progress::kYesNoLineShorten;

INSTANTIATE_TEST_SUITE_P(
    Cases, Shorten,
    ::testing::Values(ShortenCase{"LineFiftyUnchanged", kLine, Text(50, 20), 50, 0},
                      ShortenCase{"LineFiftyOneNoSeparator", kLine, Text(51, -1), 8, 40},
                      ShortenCase{"LineSixtyTailTen", kLine, Text(60, 50), 36, 10},       // 55 in all
                      ShortenCase{"LineSeventyNoSeparator", kLine, Text(70, -1), 8, 40},  // 57 in all
                      ShortenCase{"LineTailOfFortyKept", kLine, Text(80, 40), 6, 40},
                      ShortenCase{"LineTailOverFortyCutAsText", kLine, Text(80, 39), 8, 40},
                      ShortenCase{"LineLastSeparatorCounts", kLine, TwoSeparators(), 41, 5},
                      ShortenCase{"FourButtonFiftyUnchanged", kFour, Text(50, 30), 50, 0},
                      ShortenCase{"FourButtonTailTwelve", kFour, Text(64, 52), 29, 12},
                      ShortenCase{"FourButtonNoSeparator", kFour, Text(90, -1), 8, 40},
                      ShortenCase{"YesNoThirtyUnchanged", kTwo, Text(30, 5), 30, 0},
                      ShortenCase{"YesNoThirtyOneShortened", kTwo, Text(31, 21), 26, 10},
                      ShortenCase{"YesNoTailOverThirty", kTwo, Text(70, 39), 8, 30},
                      // A head longer than the text takes the whole text, as a string's Left does.
                      ShortenCase{"YesNoHeadBeyondText", kTwo, Text(31, 30), 35, 1},
                      // Japanese text: every kana is one unit.
                      ShortenCase{"KanaFiftyUnchanged", kLine, Text(50, 25, u'\u3042', 80), 50, 0},
                      ShortenCase{"KanaSixtyTailTen", kLine, Text(60, 50, u'\u3042', 80), 36, 10}),
    [](const ::testing::TestParamInfo<ShortenCase>& info) { return std::string(info.param.name); });

TEST(ShortenUnits, SurrogatePairsCountTwo) {
  // 25 characters outside the BMP are 50 units: unchanged. One more is 52: shortened.
  std::u16string emoji;
  for (int i = 0; i < 25; ++i) emoji += u"\U0001F600";
  EXPECT_EQ(ShortenForDisplay(emoji, zk::progress::kProgressLineShorten), emoji);
  emoji += u"\U0001F601";
  std::u16string got = ShortenForDisplay(emoji, zk::progress::kProgressLineShorten);
  EXPECT_EQ(got, emoji.substr(0, 8) + kDots + emoji.substr(12));
}

TEST(ShortenUnits, DefaultSeparatorIsThePlatforms) {
  std::u16string slash = Text(60, 50, u'a', 26, zk::progress::kDisplaySeparator);
  EXPECT_EQ(ShortenForDisplay(slash, zk::progress::kProgressLineShorten),
            slash.substr(0, 36) + kDots + slash.substr(50));
  // The other separator is an ordinary character there.
  std::u16string other = Text(60, 50, u'a', 26, zk::progress::kDisplaySeparator == u'/' ? u'\\' : u'/');
  EXPECT_EQ(ShortenForDisplay(other, zk::progress::kProgressLineShorten),
            other.substr(0, 8) + kDots + other.substr(20));
}

}  // namespace
