// The exports a host uses to agree with the engine: text conversions with the engine's own
// validation, the ANSI code page setting, and the secret helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/environment.h"
#include "zark/zark.h"

namespace {

// Calls the C exports directly and checks return value and buffer together. The conversions return
// a length without the terminator, or -1 for refused input, and they write only when text and NUL
// both fit, so a caller can ask with a null buffer first. The code page test works through process
// environment variables and removes them at its end.
TEST(HostHelperExports, Utf8ToUtf16ReportsTheLengthAndRefusesBadText) {
  const std::string text = "caf\xc3\xa9 \xf0\x9f\x98\x80";
  const auto n = static_cast<int32_t>(text.size());
  EXPECT_EQ(ZkUtf8ToUtf16(text.data(), n, nullptr, 0), 7);  // 5 units + a surrogate pair
  char16_t small[7] = {u'x'};
  EXPECT_EQ(ZkUtf8ToUtf16(text.data(), n, small, 7), 7);  // no room for the NUL: untouched
  EXPECT_EQ(small[0], u'x');
  char16_t out[8];
  ASSERT_EQ(ZkUtf8ToUtf16(text.data(), n, out, 8), 7);
  EXPECT_EQ(std::u16string(out), u"caf\u00e9 \U0001F600");
  // In order: an overlong form, an encoded surrogate, a value above U+10FFFF, a sequence cut
  // short, and a byte UTF-8 never uses.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe3\x81", "a\xff"})
    EXPECT_EQ(ZkUtf8ToUtf16(bad, static_cast<int32_t>(std::string(bad).size()), out, 8), -1) << bad;
  EXPECT_EQ(ZkUtf8ToUtf16(nullptr, 0, out, 8), -1);
}

TEST(HostHelperExports, Utf16ToUtf8RefusesOrReplacesLoneSurrogates) {
  const char16_t lone[] = {u'a', char16_t(0xD800), u'b'};
  char out[16];
  EXPECT_EQ(ZkUtf16ToUtf8(lone, 3, 0, out, sizeof out), -1);
  // With replacement on, the lone surrogate becomes U+FFFD, three bytes in UTF-8: 1 + 3 + 1 = 5.
  ASSERT_EQ(ZkUtf16ToUtf8(lone, 3, 1, out, sizeof out), 5);
  EXPECT_EQ(std::string(out),
            "a\xef\xbf\xbd"
            "b");
  const std::u16string kana = u"ザーク";
  ASSERT_EQ(ZkUtf16ToUtf8(kana.data(), 3, 0, out, sizeof out), 9);
  EXPECT_EQ(std::string(out), "\xe3\x82\xb6\xe3\x83\xbc\xe3\x82\xaf");
}

TEST(HostHelperExports, AnsiCodePageComesFromTheSetting) {
  char message[128] = "";
  zk::test::UnsetEnv("ZARK_ANSI_CODEPAGE");
  // A folder that does not exist keeps a user's own configuration from changing the expected
  // default.
  zk::test::SetEnv("XDG_CONFIG_HOME", "/nonexistent");
  EXPECT_EQ(ZkAnsiCodePage(message, sizeof message), 932);
  // Hexadecimal is accepted: 0x4E4 is 1252.
  zk::test::SetEnv("ZARK_ANSI_CODEPAGE", "0x4E4");
  EXPECT_EQ(ZkAnsiCodePage(message, sizeof message), 1252);
  zk::test::SetEnv("ZARK_ANSI_CODEPAGE", "shift-jis");
  EXPECT_EQ(ZkAnsiCodePage(message, sizeof message), 0);
  EXPECT_EQ(
      std::string(message),
      "ansi-codepage 'shift-jis' (from environment variable ZARK_ANSI_CODEPAGE) is not a code page number");
  char tiny[8];
  EXPECT_EQ(ZkAnsiCodePage(tiny, sizeof tiny), 0);
  EXPECT_EQ(std::string(tiny), "ansi-co");  // cut to the capacity
  zk::test::UnsetEnv("ZARK_ANSI_CODEPAGE");
  zk::test::UnsetEnv("XDG_CONFIG_HOME");
}

TEST(HostHelperExports, SecureZeroClearsTheBytes) {
  char secret[] = "hunter2";
  // Clears indexes 1 to 5 only, so both neighbours show an overrun.
  ZkSecureZero(secret + 1, 5);
  EXPECT_EQ(secret[0], 'h');
  for (int i = 1; i < 6; ++i) EXPECT_EQ(secret[i], 0);
  EXPECT_EQ(secret[6], '2');
  ZkSecureZero(nullptr, 4);
}

}  // namespace
