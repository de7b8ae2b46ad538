// Text protection exports: lengths, round trips, refusals, the hexadecimal variants.
#include "protected/kv_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "zark/zark.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encrypts through the export, copies the text and frees the export's buffer, so tests hold only a
// std::string. The reported length must include the terminator. On failure it returns an empty
// string and leaves reported unset.
std::string EncryptText(const char* pw, const Bytes& data, int32_t* reported = nullptr) {
  char* text = nullptr;
  int32_t n = 0;
  static const uint8_t kNone = 0;
  // data() of an empty vector may be null, so a real byte's address is passed with length 0.
  EXPECT_EQ(
      KvEncryptText(pw, data.empty() ? &kNone : data.data(), static_cast<int32_t>(data.size()), &text, &n),
      1);
  if (!text) return {};
  std::string s(text);
  EXPECT_EQ(n, static_cast<int32_t>(s.size() + 1));
  if (reported) *reported = n;
  KvFreeBuffer(text);
  return s;
}

// Counts the terminator in the length it passes and returns the export's result code. out is
// filled only on success, while the buffer is released on either path; KvFreeBuffer is also called
// with null elsewhere in these tests.
int32_t DecryptText(const char* pw, const std::string& text, Bytes* out) {
  uint8_t* data = nullptr;
  int32_t n = -1;
  const int32_t rc = KvDecryptText(pw, text.c_str(), static_cast<int32_t>(text.size() + 1), &data, &n);
  if (rc == 1 && out) out->assign(data, data + n);
  KvFreeBuffer(data);
  return rc;
}

TEST(KvText, LengthsRoundTripsAndAlphabet) {
  const struct {
    std::size_t size;
    int32_t reported;
  } cases[] = {{0, 25}, {1, 25}, {8, 25}, {9, 45}, {24, 45}, {25, 65}, {1000, 4 * 336 + 1}};
  // The sizes fit this rule: add 8 bytes, round up to 16-byte blocks, write 4 characters per
  // started group of 3 bytes, add the terminator. For 9 bytes: 17, then 32, then 44 characters,
  // reported as 45. For 1000: 1008, then 1344, reported as 1345. The pairs 8/9 and 24/25 sit on
  // either side of a block boundary.
  for (const auto& c : cases) {
    const Bytes data = zk::test::RandomBytes(c.size, static_cast<uint32_t>(c.size));
    int32_t reported = 0;
    const std::string text = EncryptText("pw", data, &reported);
    EXPECT_EQ(reported, c.reported) << c.size;
    for (char ch : text) ASSERT_NE(std::strchr(zk::kv::kTextAlphabet, ch), nullptr) << c.size;
    Bytes back;
    EXPECT_EQ(DecryptText("pw", text, &back), 1) << c.size;
    EXPECT_EQ(back, data) << c.size;
    // The terminator is optional.
    uint8_t* d = nullptr;
    int32_t n = 0;
    EXPECT_EQ(KvDecryptText("pw", text.c_str(), static_cast<int32_t>(text.size()), &d, &n), 1);
    EXPECT_EQ(n, static_cast<int32_t>(c.size));
    KvFreeBuffer(d);
  }
}

TEST(KvText, RefusesWrongPasswordsCutAndDamagedTexts) {
  const Bytes data(40, 'm');
  const std::string text = EncryptText("right", data);
  EXPECT_EQ(DecryptText("wrong", text, nullptr), 0);
  EXPECT_EQ(DecryptText("right", text.substr(0, 23), nullptr), 0) << "shorter than one block";
  // The full text for 40 bytes has 64 characters; these 24 hold only the first block.
  EXPECT_EQ(DecryptText("right", text.substr(0, 24), nullptr), 0) << "length beyond the decrypted blocks";
  std::string damaged = text;
  // Picking between two letters guarantees that the character really changes.
  damaged[1] = damaged[1] == 'A' ? 'K' : 'A';  // inside the check word's block
  EXPECT_EQ(DecryptText("right", damaged, nullptr), 0);
  uint8_t* d = nullptr;
  int32_t n = 0;
  char* t = nullptr;
  EXPECT_EQ(KvDecryptText(nullptr, text.c_str(), 10, &d, &n), 0);
  EXPECT_EQ(KvDecryptText("right", nullptr, 10, &d, &n), 0);
  EXPECT_EQ(KvDecryptText("right", text.c_str(), -1, &d, &n), 0);
  EXPECT_EQ(KvEncryptText(nullptr, data.data(), 4, &t, &n), 0);
  EXPECT_EQ(KvEncryptText("x", data.data(), 4, nullptr, &n), 0);
  KvFreeBuffer(nullptr);
}

TEST(KvText, HexadecimalVariantsWrapTheBufferExports) {
  const Bytes data = zk::test::RandomBytes(3000, 77);
  ZkGlobal text = nullptr;
  int32_t n = 0;
  // The hexadecimal variants return 0 for success and -1 for failure, unlike the 1 and 0 of the
  // exports above.
  ASSERT_EQ(KvEncryptTextA("hexpw", data.data(), static_cast<int32_t>(data.size()), &text, &n), 0);
  ASSERT_NE(text, nullptr);
  // Oracle: the buffer export's own output, written out with printf.
  ZkPasswordSpan span{reinterpret_cast<const uint8_t*>("hexpw"), 5};
  ZkGlobal raw = nullptr;
  // rn goes in as the input size and comes back as the size of the encrypted buffer. Comparing the
  // two outputs relies on encryption giving the same bytes for the same password and data.
  int32_t rn = static_cast<int32_t>(data.size());
  ASSERT_EQ(cfBuffEncrypt(&span, data.data(), &raw, &rn, 1), 0);
  const auto* rb = static_cast<const uint8_t*>(ZkGlobalLock(raw));
  std::string expected;
  bool low_byte = false;
  for (int32_t i = 0; i < rn; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", rb[i]);
    expected += two;
    low_byte = low_byte || rb[i] < 16;
  }
  ZkGlobalUnlock(raw);
  ZkGlobalFree(raw);
  // Bytes below 16 keep their leading zero ("0a" for 0x0A).
  ASSERT_TRUE(low_byte) << "the fixture should hold a byte below 16";
  const char* hex = static_cast<const char*>(ZkGlobalLock(text));
  // Here the reported length leaves out the terminator, unlike KvEncryptText.
  EXPECT_EQ(n, 2 * rn);
  EXPECT_EQ(std::string(hex, static_cast<std::size_t>(n)), expected);
  EXPECT_GE(ZkGlobalSize(text), static_cast<std::size_t>(n) + 32);
  EXPECT_EQ(hex[n], 0);

  // Copied while the block is still locked, because hex must not be used after the unlock and free
  // below.
  std::string upper(hex, static_cast<std::size_t>(n));
  // toupper is undefined for negative values, hence the cast through unsigned char. Digits stay as
  // they are, so "0a" becomes "0A".
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ZkGlobalUnlock(text);
  ZkGlobalFree(text);
  for (const std::string& form : {expected, upper}) {
    ZkGlobal out = nullptr;
    int32_t len = 0;
    ASSERT_EQ(KvDecryptTextA("hexpw", form.c_str(), static_cast<int32_t>(form.size()), &out, &len), 0);
    const auto* p = static_cast<const uint8_t*>(ZkGlobalLock(out));
    EXPECT_EQ(Bytes(p, p + len), data);
    ZkGlobalUnlock(out);
    ZkGlobalFree(out);
  }
  ZkGlobal out = nullptr;
  int32_t len = 0;
  EXPECT_EQ(KvDecryptTextA("other", expected.c_str(), static_cast<int32_t>(expected.size()), &out, &len), -1);
  // out was null before the call, so a refused decryption leaves the caller nothing to free.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(KvEncryptTextA(nullptr, data.data(), 1, &out, &len), -1);
  EXPECT_EQ(KvDecryptTextA("x", nullptr, 4, &out, &len), -1);
}

}  // namespace
