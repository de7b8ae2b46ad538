// AES-256 in the AesContext form: the published vectors, OpenSSL as an oracle on random
// data, the context layout, round-count checks and the padded framing. Every test runs once
// with the portable implementation and once with AES-NI (when the processor has it).
#include "cipher/aes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cipher/aes_tables.h"
#include "oracle.h"
#include "support/scratch.h"

namespace zk::cipher {
namespace {

using test::Bytes;
using test::Hex;
using test::ToHex;

// Tests the block functions and the padded framing on the backend that the parameter selects. Keys
// are first expanded into an AesContext, one form for encryption and another for decryption, and
// the context is then passed to the block or padded calls. The padded calls take the length by
// pointer and replace it with the length of the result, so tests set or check it between calls.
// SetUp confirms the backend by name, so a run cannot pass under the wrong label, and TearDown
// undoes the choice.
class AesImpl : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam() && !AesNiBackend()) GTEST_SKIP() << "no AES-NI on this processor";
    ForcePortableAes(GetParam());
    ASSERT_STREQ(ActiveAesBackend().name, GetParam() ? "portable" : "aes-ni");
  }
  void TearDown() override { ForcePortableAes(false); }
};

INSTANTIATE_TEST_SUITE_P(Both, AesImpl, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Portable" : "AesNi"; });

AesContext EncContext(const Bytes& key) {
  AesContext c{};
  setupEncryptKey256(key.data(), &c);
  return c;
}
// Holds the round keys in the order and form that decryption uses, so it cannot stand in for the
// encryption context of the same key.
AesContext DecContext(const Bytes& key) {
  AesContext c{};
  setupDecryptKey256(key.data(), &c);
  return c;
}

// A context for a 128- or 192-bit key, built from the generic expansion.
AesContext ShortKeyContext(const Bytes& key, bool decrypt) {
  // 240 bytes have room for the longest schedule, 15 round keys. The word count is 4 for a 16-byte
  // key and 6 for a 24-byte key, which gives 10 and 12 rounds.
  AesContext c{};
  uint8_t enc[240];
  const int nk = static_cast<int>(key.size() / 4);
  const int rounds = ExpandKey(key.data(), nk, enc);
  if (decrypt)
    InverseRoundKeys(enc, rounds, c.bytes);
  else
    std::memcpy(c.bytes, enc, static_cast<std::size_t>(16 * (rounds + 1)));
  // The context stores the offset of the last round key, not the plain round count: 10 rounds are
  // stored as 160, 12 as 192 and 14 as 224. The block functions reject a context whose byte is
  // wrong.
  c.bytes[kRoundsOffset] = static_cast<uint8_t>(16 * rounds);
  return c;
}

TEST_P(AesImpl, KnownAnswerVectors) {
  struct Case {
    const char* what;
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"FIPS-197 C.2", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"FIPS-197 C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {"SP 800-38A ECB-AES256 #1", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "6bc1bee22e409f96e93d7e117393172a", "f3eed1bdb5d2a03c064b5a7e3db181f8"},
      {"SP 800-38A ECB-AES256 #2", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "ae2d8a571e03ac9c9eb76fac45af8e51", "591ccb10d410ed26dc5ba74a31362870"},
      {"SP 800-38A ECB-AES256 #3", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "30c81c46a35ce411e5fbc1191a0a52ef", "b6ed21b99ca6f4f9f153e7b1beafed1d"},
      {"SP 800-38A ECB-AES256 #4", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f69f2445df4f9b17ad2b417be66c3710", "23304b7a39f9f3ff067d8d8f9e24ecc7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes key = Hex(c.key), plain = Hex(c.plain), cipher = Hex(c.cipher);
    // The setup functions used here take 256-bit keys only, so the 128- and 192-bit vectors get
    // their contexts from ShortKeyContext.
    const AesContext enc = key.size() == 32 ? EncContext(key) : ShortKeyContext(key, false);
    const AesContext dec = key.size() == 32 ? DecContext(key) : ShortKeyContext(key, true);
    uint8_t out[16];
    ASSERT_EQ(encryptBlock(plain.data(), out, &enc), 0);
    EXPECT_EQ(ToHex(out, 16), c.cipher);
    ASSERT_EQ(decryptBlock(cipher.data(), out, &dec), 0);
    EXPECT_EQ(ToHex(out, 16), c.plain);
  }
  // The four SP 800-38A blocks in one call go through the multi-block path.
  const Bytes key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes plain =
      Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff6"
          "9f2445df4f9b17ad2b417be66c3710");
  Bytes out(64);
  // 64 is a multiple of 16, so the padded call adds no count byte and its output is plain ECB,
  // comparable with the published blocks.
  std::size_t len = 64;
  const AesContext enc = EncContext(key);
  ASSERT_EQ(encryptPadded(&enc, plain.data(), out.data(), &len), 0);
  EXPECT_EQ(ToHex(out),
            "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d"
            "23304b7a39f9f3ff067d8d8f9e24ecc7");
}

TEST_P(AesImpl, MatchesOpenSslOnRandomBuffers) {
  // Lengths that exercise the 8-block, 4-block and single-block paths and their mixes.
  for (std::size_t blocks : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u, 15u, 16u, 100u, 2560u}) {
    SCOPED_TRACE(blocks);
    // The block count seeds the key, and the same count plus 1000 seeds the plaintext, so the two
    // buffers do not start from one seed.
    const Bytes key = test::RandomBytes(32, static_cast<uint32_t>(blocks));
    const Bytes plain = test::RandomBytes(16 * blocks, static_cast<uint32_t>(blocks + 1000));
    const AesContext enc = EncContext(key), dec = DecContext(key);
    Bytes cipher(plain.size()), back(plain.size());
    std::size_t len = plain.size();
    ASSERT_EQ(encryptPadded(&enc, plain.data(), cipher.data(), &len), 0);
    ASSERT_EQ(len, plain.size());
    EXPECT_EQ(cipher, test::OpenSslEcb256(key, plain, true));
    ASSERT_EQ(decryptPadded(&dec, cipher.data(), back.data(), &len), 0);
    EXPECT_EQ(back, plain);
    // In place.
    Bytes inplace = plain;
    // Source and destination are now the same buffer, so a path that handles several blocks at
    // once must load them all before it stores over them. The output must equal that of the
    // separate buffers.
    len = inplace.size();
    encryptPadded(&enc, inplace.data(), inplace.data(), &len);
    EXPECT_EQ(inplace, cipher);
    decryptPadded(&dec, inplace.data(), inplace.data(), &len);
    EXPECT_EQ(inplace, plain);
  }
}

TEST_P(AesImpl, RoundCountByteIsChecked) {
  const Bytes key = test::RandomBytes(32, 7);
  AesContext enc = EncContext(key), dec = DecContext(key);
  // The values next to 160, 192 and 224 catch a loose range check. 144, 176, 208 and 240 are
  // multiples of 16 but stand for 9, 11, 13 and 15 rounds, which AES does not have.
  for (int bad : {0, 16, 144, 159, 161, 176, 191, 208, 223, 225, 240, 255}) {
    SCOPED_TRACE(bad);
    enc.bytes[kRoundsOffset] = dec.bytes[kRoundsOffset] = static_cast<uint8_t>(bad);
    uint8_t in[16] = {1, 2, 3}, out[16];
    // The fill shows that a refused call returns before it writes any output.
    std::memset(out, 0xAB, 16);
    EXPECT_EQ(encryptBlock(in, out, &enc), -1);
    EXPECT_EQ(decryptBlock(in, out, &dec), -1);
    for (uint8_t b : out) ASSERT_EQ(b, 0xAB) << "output written despite the bad context";
    std::size_t len = 16;
    EXPECT_EQ(encryptPadded(&enc, in, out, &len), -1);
  }
}

TEST(AesContextLayout, RoundKeysInFipsOrder) {
  // FIPS-197 A.3: the expansion of 603deb...dff4 ends in w[56..59] = fe4890d1 e6188d0b
  // 046df344 706c631e; w[8] = 9ba35411.
  const Bytes key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const AesContext enc = EncContext(key);
  EXPECT_EQ(ToHex(enc.bytes, 32), ToHex(key));
  // Each schedule word takes 4 bytes, so w[8] starts at byte 32 and w[56] at byte 224.
  EXPECT_EQ(ToHex(enc.bytes + 32, 4), "9ba35411");
  EXPECT_EQ(ToHex(enc.bytes + 224, 16), "fe4890d1e6188d0b046df344706c631e");
  EXPECT_EQ(enc.bytes[240], 224);
  // With these three bytes zero, the four bytes from 240 also read as 224 when taken as one
  // little-endian word.
  EXPECT_EQ(enc.bytes[241] | enc.bytes[242] | enc.bytes[243], 0);

  // Decryption context: position r = encryption key 14 - r, InvMixColumns on 1..13.
  const AesContext dec = DecContext(key);
  // The first and last round keys only change places. InvMixColumns is left out for them, which is
  // why the loop below runs from 1 to 13.
  EXPECT_EQ(ToHex(dec.bytes, 16), ToHex(enc.bytes + 224, 16));
  EXPECT_EQ(ToHex(dec.bytes + 224, 16), ToHex(enc.bytes, 16));
  using tables::Mul;
  for (int r = 1; r < 14; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Takes the same column from both contexts; for r = 1 it compares with encryption key 13.
      const uint8_t* a = enc.bytes + 16 * (14 - r) + 4 * c;
      const uint8_t* d = dec.bytes + 16 * r + 4 * c;
      // The four lines multiply the column by the InvMixColumns matrix, whose rows are 14, 11, 13,
      // 9, each turned one place further. Mul multiplies in the AES field and XOR adds, so this
      // check does not rely on the code that built the context.
      ASSERT_EQ(d[0], Mul(a[0], 14) ^ Mul(a[1], 11) ^ Mul(a[2], 13) ^ Mul(a[3], 9)) << r;
      ASSERT_EQ(d[1], Mul(a[0], 9) ^ Mul(a[1], 14) ^ Mul(a[2], 11) ^ Mul(a[3], 13)) << r;
      ASSERT_EQ(d[2], Mul(a[0], 13) ^ Mul(a[1], 9) ^ Mul(a[2], 14) ^ Mul(a[3], 11)) << r;
      ASSERT_EQ(d[3], Mul(a[0], 11) ^ Mul(a[1], 13) ^ Mul(a[2], 9) ^ Mul(a[3], 14)) << r;
    }
  }
  EXPECT_EQ(dec.bytes[240], 224);
}

TEST_P(AesImpl, PaddedFramingLengthsAndBytes) {
  const Bytes key = test::RandomBytes(32, 99);
  const AesContext enc = EncContext(key), dec = DecContext(key);
  // A length that is no multiple of 16 is filled up to whole blocks, then one byte tells how many
  // fill bytes were added. 5 bytes need 11 more, giving 16 + 1 = 17; 33 bytes need 15, giving 48 +
  // 1 = 49. Whole blocks, and empty input, gain nothing.
  struct Case {
    std::size_t in, out;
    int countByte;  // -1: no count byte
  } cases[] = {{0, 0, -1},  {1, 17, 15},  {5, 17, 11},  {15, 17, 1},        {16, 16, -1},      {17, 33, 15},
               {31, 33, 1}, {32, 32, -1}, {33, 49, 15}, {40960, 40960, -1}, {40961, 40977, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Bytes plain = test::RandomBytes(c.in, static_cast<uint32_t>(c.in));
    // Sixteen spare bytes cover the worst case, an input one byte past a block boundary, such as
    // 17 growing to 33.
    Bytes out(c.in + 16);
    std::size_t len = c.in;
    ASSERT_EQ(encryptPadded(&enc, plain.data(), out.data(), &len), 0);
    ASSERT_EQ(len, c.out);
    EXPECT_EQ(PaddedLength(c.in), c.out);
    if (c.countByte >= 0) {
      EXPECT_EQ(out[len - 1], c.countByte);
    }
    // Independent expectation: ECB over the input with the tail filled with zeros.
    Bytes filled = plain;
    // Rounds up to whole blocks: 17 becomes 32, while 16 and 0 stay as they are.
    filled.resize((c.in + 15) / 16 * 16, 0);
    const Bytes ecb = test::OpenSslEcb256(key, filled, true);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(ecb.size())), ecb);

    Bytes back(len);
    ASSERT_EQ(decryptPadded(&dec, out.data(), back.data(), &len), 0);
    // The length comes back by taking off the count byte and the fill: 17 - 1 - 11 = 5.
    ASSERT_EQ(len, c.in);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(len)), plain);
  }
}

TEST_P(AesImpl, PaddedDecryptionCountByte) {
  const Bytes key = test::RandomBytes(32, 5);
  const AesContext dec = DecContext(key);
  // The plain length is the input less the count byte and the count: 33 - 1 - 15 = 17. A count
  // above 15 fails and sets the length to 0 when whole blocks are present. With less than one
  // block the count is neither refused nor subtracted here: 5 bytes with a count of 10 succeed
  // with length 4.
  struct Case {
    std::size_t m;
    uint8_t count;
    int32_t rc;
    std::size_t plain;
  } cases[] = {
      {33, 15, 0, 17}, {33, 16, -1, 0}, {33, 255, -1, 0}, {17, 0, 0, 16}, {17, 15, 0, 1},
      {1, 0, 0, 0},    {1, 5, 0, 0},    {5, 10, 0, 4},    {0, 0, 0, 0},   {32, 0, 0, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << "/" << int{c.count});
    Bytes in = test::RandomBytes(c.m, 3);
    // Only a length that is no multiple of 16 carries a count byte, so for 0 and 32 the count in
    // the table is not used.
    if (c.m % 16) in[c.m - 1] = c.count;
    // The 0xEE fill stands for stale contents. In the 5-byte case no block is decrypted, yet 4
    // bytes are reported, and those must have been overwritten with zeros.
    Bytes out(c.m + 16, 0xEE);
    std::size_t len = c.m;
    EXPECT_EQ(decryptPadded(&dec, in.data(), out.data(), &len), c.rc);
    EXPECT_EQ(len, c.plain);
    // Compares every whole block, even past the reported length: for 33 bytes with a count of 15
    // the length is 17, but all 32 decrypted bytes must match.
    if (c.rc == 0 && c.m >= 16) {
      const Bytes whole(in.begin(), in.begin() + static_cast<long>(c.m / 16 * 16));
      const Bytes expect = test::OpenSslEcb256(key, whole, false);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(expect.size())), expect);
    }
    // Claimed bytes no block covers read as zeros, never as stale buffer contents.
    for (std::size_t i = c.m / 16 * 16; i < len; ++i) EXPECT_EQ(out[i], 0) << i;
  }
}

}  // namespace
}  // namespace zk::cipher
