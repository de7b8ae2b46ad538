// The first AES form: key record rules and result codes, cipherInit, decryptBlocks in its
// three modes against OpenSSL, and the legacy padded framing.
#include "cipher/aes_instance.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cipher/aes.h"
#include "oracle.h"
#include "support/scratch.h"

namespace zk::cipher {
namespace {

using test::Bytes;

// Runs the key record and cipher record functions on a chosen AES backend: the parameter true
// forces the portable one, false leaves AES-NI in use or skips the test. makeKeyRecord expands a
// key for one direction, cipherInit stores a mode and a vector, and decryptBlocks needs both
// records plus a length in bits. The backend switch outlives the fixture object, so TearDown sets
// it back before other tests run. The tests outside the fixture cover the two setup functions
// alone.
class Instance : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam() && !AesNiBackend()) GTEST_SKIP() << "no AES-NI on this processor";
    ForcePortableAes(GetParam());
  }
  void TearDown() override { ForcePortableAes(false); }
};
INSTANTIATE_TEST_SUITE_P(Both, Instance, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Portable" : "AesNi"; });

// Google Test's ASSERT macros need a function that returns void, so a refused key here fails the
// test through EXPECT but lets it run on with the record as it stands.
KeyRecord MakeKey(const Bytes& material, int direction, int bits) {
  KeyRecord k{};
  EXPECT_EQ(makeKeyRecord(&k, direction, bits, material.data(), material.size()), 1);
  return k;
}

// The record is 17 bytes: the mode in byte 0, then the 16-byte vector. ECB tests can leave the
// vector at its zero default.
Bytes Record(int mode, const Bytes& iv = Bytes(16, 0)) {
  Bytes r(kCipherRecordSize, 0);
  EXPECT_EQ(cipherInit(r.data(), mode, iv.data()), 1);
  return r;
}

// Random key material without zero bytes, so the NUL-string rule leaves it whole.
Bytes NonZeroKey(std::size_t n, uint32_t seed) {
  Bytes k = test::RandomBytes(n, seed);
  for (auto& b : k) b = b ? b : 1;
  return k;
}

TEST(KeyRecordTest, ResultCodes) {
  const Bytes key(32, 7);
  // Direction 0 is encryption and 1 is decryption. A bad direction gives -1 and a bad key length
  // -2; the pair 2/160 has both faults and gives -1, which fixes the order of the checks.
  struct Case {
    int direction, bits;
    int32_t rc;
    uint8_t storedDirection;
  } cases[] = {{0, 256, 1, 0},      {1, 256, 1, 1},  {1, 128, 1, 1}, {0, 192, 1, 0},  {2, 256, -1, 2},
               {-1, 256, -1, 0xff}, {1, 160, -2, 1}, {0, 0, -2, 0},  {1, 512, -2, 1}, {2, 160, -1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << "/" << c.bits);
    KeyRecord k{};
    // 0x55 matches no expected value, so the comparison below proves that the direction was
    // written even when the call is refused.
    k.direction = 0x55;
    EXPECT_EQ(makeKeyRecord(&k, c.direction, c.bits, key.data(), key.size()), c.rc);
    // A direction is stored before it is checked, and before the length is.
    EXPECT_EQ(k.direction, c.storedDirection);
    if (c.rc == 1) {
      // Rounds are the key's 32-bit words plus 6: 128 bits give 4 + 6 = 10, 192 give 12 and 256
      // give 14.
      EXPECT_EQ(k.rounds, c.bits / 32 + 6);
    }
  }
  EXPECT_EQ(makeKeyRecord(nullptr, 1, 256, key.data(), key.size()), -3);
}

TEST(KeyRecordTest, KeyMaterialStopsAtFirstZeroByte) {
  Bytes a = NonZeroKey(32, 11), b = a;
  a[4] = 0;                              // fifth byte zero, the rest left as it was
  std::fill(b.begin() + 4, b.end(), 0);  // zero from the fifth byte on
  const KeyRecord ka = MakeKey(a, 1, 256), kb = MakeKey(b, 1, 256);
  EXPECT_EQ(std::memcmp(ka.roundKeys, kb.roundKeys, sizeof ka.roundKeys), 0);
  // The stored key material must match too, so bytes after the first zero may not survive in the
  // record even though the schedule ignores them.
  EXPECT_EQ(std::memcmp(ka.keyMaterial, kb.keyMaterial, sizeof ka.keyMaterial), 0);
  // ... and equals the full AES key schedule of the truncated key.
  AesContext dec{};
  setupDecryptKey256(b.data(), &dec);
  // AES-256 has 14 rounds and so 15 round keys of 16 bytes, 240 bytes in all.
  EXPECT_EQ(std::memcmp(ka.roundKeys, dec.bytes, 15 * 16), 0);
  // Without a zero byte every key byte counts.
  const Bytes full = NonZeroKey(32, 12);
  setupDecryptKey256(full.data(), &dec);
  EXPECT_EQ(std::memcmp(MakeKey(full, 1, 256).roundKeys, dec.bytes, 15 * 16), 0);
}

TEST(CipherInitTest, ModesAndVector) {
  const Bytes iv = test::RandomBytes(16, 1);
  // Only the low byte of the mode counts: 0x0101 is stored as 1 and 0x7F03 as 3, while 0x0100 has
  // a low byte of 0 and is refused like 0 itself.
  struct Case {
    int32_t mode;
    int32_t rc;
    uint8_t stored;
  } cases[] = {{1, 1, 1},     {2, 1, 2},     {3, 1, 3},          {0x0101, 1, 1}, {0x7F03, 1, 3},
               {0, -4, 0xAA}, {4, -4, 0xAA}, {0x0100, -4, 0xAA}, {-1, -4, 0xAA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // One byte more than the record needs serves as a guard at index 17. The 0xAA fill is no valid
    // mode, so it also shows that a refusal wrote nothing.
    Bytes r(kCipherRecordSize + 1, 0xAA);
    EXPECT_EQ(cipherInit(r.data(), c.mode, iv.data()), c.rc);
    EXPECT_EQ(r[0], c.stored);
    if (c.rc == 1)
      EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 17), iv);
    else
      EXPECT_EQ(r, Bytes(kCipherRecordSize + 1, 0xAA)) << "a refused mode changed the record";
    EXPECT_EQ(r[17], 0xAA) << "byte beyond the record touched";
  }
  Bytes r(kCipherRecordSize, 0xAA);
  // A null vector is allowed and means sixteen zero bytes, which must replace the 0xAA fill.
  EXPECT_EQ(cipherInit(r.data(), 1, nullptr), 1);
  EXPECT_EQ(Bytes(r.begin() + 1, r.end()), Bytes(16, 0));
  EXPECT_EQ(cipherInit(nullptr, 1, nullptr), -1);
}

TEST_P(Instance, DecryptBlocksMatchesOpenSsl) {
  struct Case {
    int bits;
    int mode;
    const EVP_CIPHER* (*cipher)();
  } cases[] = {
      {128, 1, EVP_aes_128_ecb},  {192, 1, EVP_aes_192_ecb},  {256, 1, EVP_aes_256_ecb},
      {128, 2, EVP_aes_128_cbc},  {256, 2, EVP_aes_256_cbc},  {128, 3, EVP_aes_128_cfb1},
      {192, 3, EVP_aes_192_cfb1}, {256, 3, EVP_aes_256_cfb1},
  };
  for (const auto& c : cases) {
    for (int direction : {0, 1}) {
      // ECB and CBC refuse an encryption key, so they are tried with direction 1 alone. CFB
      // decrypts with the forward cipher, and here either direction of key must give the same
      // plaintext.
      if (c.mode != 3 && direction == 0) continue;
      SCOPED_TRACE(testing::Message() << c.bits << " mode " << c.mode << " dir " << direction);
      const Bytes key =
          NonZeroKey(static_cast<std::size_t>(c.bits / 8), static_cast<uint32_t>(c.bits + c.mode));
      const Bytes iv = test::RandomBytes(16, 77);
      // Any whole blocks are valid ciphertext when no padding is checked, so random bytes will do.
      // Eleven blocks leave a remainder after groups of four or eight.
      const Bytes cipher = test::RandomBytes(16 * 11, static_cast<uint32_t>(c.mode));
      const KeyRecord k = MakeKey(key, direction, c.bits);
      const Bytes rec = Record(c.mode, iv);
      Bytes out(cipher.size(), 0);
      // Length and result are both counted in bits: 11 blocks are 176 bytes, or 1408 bits.
      EXPECT_EQ(
          decryptBlocks(rec.data(), &k, cipher.data(), static_cast<int32_t>(cipher.size() * 8), out.data()),
          static_cast<int32_t>(cipher.size() * 8));
      EXPECT_EQ(out, test::OpenSslCrypt(c.cipher(), key, iv.data(), cipher, false));
      // CBC and CFB chain from block to block, but the running vector must not be written back: a
      // second call with this record starts from the same vector again.
      EXPECT_EQ(rec, Record(c.mode, iv)) << "the cipher record changed";
    }
  }
}

TEST_P(Instance, DecryptBlocksResults) {
  const Bytes key = NonZeroKey(32, 3);
  const KeyRecord dec = MakeKey(key, 1, 256), enc = MakeKey(key, 0, 256);
  const Bytes in = test::RandomBytes(64, 4);
  Bytes out(64);
  Bytes ecb = Record(1), cbc = Record(2), cfb = Record(3), bad = Record(1);
  // The mode byte is set by hand because cipherInit would refuse 4 and leave the record unchanged.
  bad[0] = 4;
  // A length below one block or a missing input gives 0, meaning nothing was done, while an
  // unusable record or key gives -5. Part blocks are dropped: 300 bits hold two whole blocks, so
  // 256 is returned.
  struct Case {
    const char* what;
    const uint8_t* rec;
    const KeyRecord* key;
    const uint8_t* input;
    int32_t bits;
    int32_t rc;
  } cases[] = {
      {"whole blocks only", ecb.data(), &dec, in.data(), 300, 256},
      {"under one block", ecb.data(), &dec, in.data(), 127, 0},
      {"zero length", ecb.data(), &dec, in.data(), 0, 0},
      {"negative length", ecb.data(), &dec, in.data(), -128, 0},
      {"no input", ecb.data(), &dec, nullptr, 128, 0},
      {"no cipher record", nullptr, &dec, in.data(), 128, -5},
      {"no key record", ecb.data(), nullptr, in.data(), 128, -5},
      {"ECB with an encryption key", ecb.data(), &enc, in.data(), 128, -5},
      {"CBC with an encryption key", cbc.data(), &enc, in.data(), 128, -5},
      {"CFB-1 with an encryption key", cfb.data(), &enc, in.data(), 128, 128},
      {"bad mode", bad.data(), &dec, in.data(), 128, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decryptBlocks(c.rec, c.key, c.input, c.bits, out.data()), c.rc);
  }
}

TEST_P(Instance, LegacyPaddedFramingAgreesWithContextForm) {
  const Bytes key = NonZeroKey(32, 21);
  const KeyRecord k = MakeKey(key, 1, 256);
  Bytes rec(kCipherRecordSize);
  ASSERT_EQ(cipherInit(rec.data(), 1, nullptr), 1);
  AesContext enc{}, dec{};
  setupEncryptKey256(key.data(), &enc);
  setupDecryptKey256(key.data(), &dec);
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 40960u}) {
    SCOPED_TRACE(n);
    const Bytes plain = test::RandomBytes(n, static_cast<uint32_t>(n));
    // Padding adds at most 16 bytes: one input byte becomes a 16-byte block plus a count byte, 17
    // in all.
    Bytes framed(n + 16);
    std::size_t len = n;
    encryptPadded(&enc, plain.data(), framed.data(), &len);
    Bytes a(len + 16), b(len + 16);
    std::size_t la = len, lb = len;
    ASSERT_EQ(decryptPaddedLegacy(rec.data(), &k, framed.data(), a.data(), &la), 0);
    ASSERT_EQ(decryptPadded(&dec, framed.data(), b.data(), &lb), 0);
    ASSERT_EQ(la, n);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + static_cast<long>(n)), plain);
  }
  // Bad pad count, and refused records.
  Bytes bad = test::RandomBytes(33, 1);
  // 33 bytes are two blocks and a count byte. The count says how many fill bytes the last block
  // holds, so 15 is the highest valid value and 16 must fail.
  bad[32] = 16;
  Bytes out(64);
  std::size_t len = 33;
  EXPECT_EQ(decryptPaddedLegacy(rec.data(), &k, bad.data(), out.data(), &len), -1);
  const KeyRecord enck = MakeKey(key, 0, 256);
  // A count of 1 is valid, so this failure can only come from the encryption key, which ECB
  // decryption refuses.
  bad[32] = 1;
  len = 33;
  EXPECT_EQ(decryptPaddedLegacy(rec.data(), &enck, bad.data(), out.data(), &len), -1);
  // Five bytes hold no whole block to decrypt, yet the wrong key direction must still be refused.
  len = 5;
  bad[4] = 1;
  EXPECT_EQ(decryptPaddedLegacy(rec.data(), &enck, bad.data(), out.data(), &len), -1);
}

}  // namespace
}  // namespace zk::cipher
