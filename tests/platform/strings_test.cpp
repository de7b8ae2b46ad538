// Text conversions (checked against iconv where it can serve as an oracle) and path text.
#include "platform/strings.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <iconv.h>
#endif

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "support/environment.h"

namespace pf = zk::platform;

namespace {

#ifndef _WIN32
// iconv's own UTF-8 -> UTF-16LE, or nothing when it rejects the input.
std::optional<std::u16string> IconvUtf8ToUtf16(const std::string& in) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return std::nullopt;
  std::u16string w((out.size() - dst_left) / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                 (static_cast<unsigned char>(out[2 * i + 1]) << 8));
  return w;
}
#endif

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

}  // namespace

TEST(Utf, ValidTextRoundTrips) {
  const std::u16string cases[] = {u"",          u"plain.txt",        u"日本語のファイル名",
                                  u"caf\u00e9", u"\U0001F600 smile", u"\uFFFF\u0080\u07FF\u0800"};
  for (const auto& text : cases) {
    auto utf8 = pf::Utf16ToUtf8(text);
    ASSERT_TRUE(utf8) << utf8.error().Message();
#ifndef _WIN32
    EXPECT_EQ(IconvUtf8ToUtf16(*utf8), text);
#endif
    auto back = pf::Utf8ToUtf16(*utf8);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
  }
}

TEST(Utf, InvalidSequencesAreReported) {
  const std::u16string bad16[] = {
      std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)) + u"x",
      std::u16string(1, char16_t(0xD83D)) + u"a", u"ok" + std::u16string(1, char16_t(0xDBFF))};
  for (const auto& text : bad16) {
    auto r = pf::Utf16ToUtf8(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EILSEQ);
  }
  const std::string bad8[] = {Bytes({0xC0, 0xAF}),       Bytes({0xE0, 0x80, 0xAF}),
                              Bytes({0xED, 0xA0, 0x80}), Bytes({0xF4, 0x90, 0x80, 0x80}),
                              Bytes({0xE3, 0x81}),       Bytes({0x80}),
                              Bytes({'a', 0xFF}),        Bytes({0xF8, 0x88, 0x80, 0x80, 0x80})};
  for (const auto& bytes : bad8) {
    auto r = pf::Utf8ToUtf16(bytes);
    ASSERT_FALSE(r) << "accepted " << bytes.size() << " bytes";
    EXPECT_EQ(r.error().code, EILSEQ);
  }
}

// Random byte strings biased toward multi-byte lead and continuation bytes: the decoder must
// accept exactly what iconv accepts and produce the same text.
TEST(Utf, DecoderAgreesWithIconv) {
#ifdef _WIN32
  GTEST_SKIP() << "iconv, the oracle, is in the POSIX build only";
#else
  std::mt19937 rng(7);
  const int pool[] = {0x41, 0x7F, 0x80, 0x8F, 0xBF, 0xC2, 0xC0, 0xDF, 0xE0,
                      0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xA0, 0x9F, 0x90};
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    int n = static_cast<int>(rng() % 6) + 1;
    for (int i = 0; i < n; ++i) s += static_cast<char>(pool[rng() % std::size(pool)]);
    auto ours = pf::Utf8ToUtf16(s);
    auto oracle = IconvUtf8ToUtf16(s);
    ASSERT_EQ(ours.ok(), oracle.has_value()) << "round " << round;
    if (oracle) {
      EXPECT_EQ(*ours, *oracle);
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 100);            // the sample reached valid multi-byte forms too
#endif
}

TEST(CodePage, KnownBytesBothWays) {
  struct Case {
    uint32_t code_page;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {932, u"日本語", Bytes({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA})},
      {932, u"ｱA", Bytes({0xB1, 0x41})},
      {932, u"\u0080\u00f7\u0080", Bytes({0x80, 0x81, 0x80, 0x80})},  // 0x80 alone and second
      {1252, u"\u20ac\u00e9", Bytes({0x80, 0xE9})},
      {65001, u"\u00e9", Bytes({0xC3, 0xA9})},
  };
  for (const auto& c : cases) {
    auto bytes = pf::Utf16ToCodePage(c.text, c.code_page);
    ASSERT_TRUE(bytes) << c.code_page << ": " << bytes.error().Message();
    EXPECT_EQ(*bytes, c.bytes) << c.code_page;
    auto text = pf::CodePageToUtf16(c.bytes, c.code_page);
    ASSERT_TRUE(text) << c.code_page;
    EXPECT_EQ(*text, c.text) << c.code_page;
  }
}

TEST(CodePage, UnmappableAndInvalidAreReported) {
  auto lacking = pf::Utf16ToCodePage(u"caf\u00e9", 932);  // CP932 has no e-acute
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error().code, EILSEQ);
  EXPECT_FALSE(pf::Utf16ToCodePage(u"\U0001F600", 1252));
  EXPECT_FALSE(pf::Utf16ToCodePage(std::u16string(1, char16_t(0xD800)), 932));
  EXPECT_FALSE(pf::CodePageToUtf16(Bytes({0x93}), 932));        // lead byte cut short
  EXPECT_FALSE(pf::CodePageToUtf16(Bytes({0x81, 0x20}), 932));  // invalid trail byte
  auto unknown = pf::Utf16ToCodePage(u"x", 99999);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, EINVAL);
}

// Code page 932 gives the bytes of the Windows conversion without best fit: where iconv's
// CP932 maps a character to bytes that read back as another one, or has no mapping where
// Windows has one, Windows decides.
TEST(CodePage, Cp932GivesTheBytesOfWindows) {
  struct Case {
    std::u16string text;
    std::optional<std::string> bytes;  // nothing: refused
  } cases[] = {
      {u"\uf8f0\uf8f3\ue000", Bytes({0xA0, 0xFF, 0xF0, 0x40})},  // bytes that are not read back
      {u"\uff5e\u2015\uff0d\u2225", Bytes({0x81, 0x60, 0x81, 0x5C, 0x81, 0x7C, 0x81, 0x61})},
      {u"\u2170\u9ad9\u2252\uffe2", Bytes({0xFA, 0x40, 0xFB, 0xFC, 0x81, 0xE0, 0x81, 0xCA})},
      {u"\u301c", std::nullopt},  // wave dash: iconv writes 0x8160, which is U+FF5E
      {u"a\u2014", std::nullopt},
      {u"\u2016", std::nullopt},
      {u"\u203e", std::nullopt},
      {u"\u2212", std::nullopt},
      {u"\u00a2\u00a3", std::nullopt},
      {u"\u00a5", std::nullopt},  // iconv writes 0x5C, the backslash
      {u"\u00ac", std::nullopt},
      {u"caf\u00e9", std::nullopt},  // no near characters ("cafe") either
      {u"pass\U0001F600", std::nullopt},
      {u"e\u0301", std::nullopt},
      {u"x\u0080" + std::u16string(1, char16_t(0xD800)), std::nullopt},  // lone surrogate after a table unit
  };
  for (const auto& c : cases) {
    auto bytes = pf::Utf16ToCodePage(c.text, 932);
    const std::string shown = pf::Utf16ToUtf8Replacing(c.text);
    if (!c.bytes) {
      ASSERT_FALSE(bytes) << shown;
      EXPECT_EQ(bytes.error().code, EILSEQ) << shown;
      continue;
    }
    ASSERT_TRUE(bytes) << shown << ": " << bytes.error().Message();
    EXPECT_EQ(*bytes, *c.bytes) << shown;
  }
  EXPECT_FALSE(pf::CodePageToUtf16(Bytes({0x41, 0x81}), 932));  // a lead byte cut short
  EXPECT_FALSE(pf::CodePageToUtf16(Bytes({0xA0}), 932));
}

TEST(CodePage, AnsiFollowsTheSetting) {
  struct Case {
    uint32_t code_page;
    const char* iconv_name;
  } names[] = {{932, "CP932"}, {1252, "CP1252"}, {65001, "UTF-8"}, {437, "CP437"}};
  for (const auto& c : names) EXPECT_EQ(pf::IconvNameForCodePage(c.code_page), c.iconv_name);

  zk::test::UnsetEnv("ZARK_ANSI_CODEPAGE");
  if (pf::AnsiCodePage() == 932) {  // no settings file overrides it on this machine
    EXPECT_EQ(*pf::Utf16ToAnsi(u"語"), Bytes({0x8C, 0xEA}));
  }
  zk::test::SetEnv("ZARK_ANSI_CODEPAGE", "1252");
  EXPECT_EQ(pf::AnsiCodePage(), 1252u);
  EXPECT_EQ(*pf::Utf16ToAnsi(u"\u20ac"), Bytes({0x80}));
  EXPECT_EQ(*pf::AnsiToUtf16(Bytes({0xE9})), u"\u00e9");
  zk::test::UnsetEnv("ZARK_ANSI_CODEPAGE");
}

TEST(PathText, SeparatorsAndFullStops) {
  constexpr auto npos = std::u16string_view::npos;
  struct Case {
    std::u16string_view path, up_to, after;
    size_t full_stop;
  } cases[] = {
      {u"/a/b/c.txt", u"/a/b/", u"c.txt", 6},
      {u"/a.d/file", u"/a.d/", u"file", npos},
      {u"name.tar.gz", u"", u"name.tar.gz", 8},
      {u"/", u"/", u"", npos},
      {u"dir/", u"dir/", u"", npos},
      {u"", u"", u"", npos},
#ifdef _WIN32
      {u"a\\b.c", u"a\\", u"b.c", 3},  // both separate components here
#else
      {u"a\\b.c", u"", u"a\\b.c", 3},  // a backslash is an ordinary character here
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::UpToLastSeparator(c.path), c.up_to);
    EXPECT_EQ(pf::AfterLastSeparator(c.path), c.after);
    EXPECT_EQ(pf::LastFullStop(c.path), c.full_stop);
  }
  EXPECT_EQ(pf::JoinPath(u"/a", u"b"), std::u16string(u"/a") + pf::kPathSeparator + u"b");
  EXPECT_EQ(pf::JoinPath(u"/a/", u"b"), u"/a/b");
  EXPECT_EQ(pf::JoinPath(u"/a/", u"/b"), u"/a/b");
  EXPECT_EQ(pf::JoinPath(u"", u"b"), u"b");
  EXPECT_TRUE(pf::SamePathText(u"/x/Dir", u"/x/Dir"));
#ifdef _WIN32
  EXPECT_TRUE(pf::SamePathText(u"/x/Dir", u"/x/dir"));  // names compare without case here
#else
  EXPECT_FALSE(pf::SamePathText(u"/x/Dir", u"/x/dir"));
#endif
}
