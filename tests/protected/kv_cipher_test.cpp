// The protected-file Feistel cipher in chaining mode, its key schedule, the password digest
// and both key derivations.
#include "protected/kv_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protected/curve.h"
#include "protected/kv_constants.h"
#include "support/environment.h"
#include "support/scratch.h"

namespace zk::kv {
namespace {

using Block = std::array<uint8_t, kBlockBytes>;
using Keys = std::array<uint8_t, kRoundKeyBytes>;

// Fills all eight round keys directly, without ExpandKey, so the block tests do not depend on the
// key schedule.
Keys RandomKeys(uint32_t seed) {
  const auto b = test::RandomBytes(kRoundKeyBytes, seed);
  Keys k;
  std::memcpy(k.data(), b.data(), k.size());
  return k;
}

// The buffer must hold at least one block, or the start address would lie before it.
Block LastBlock(const std::vector<uint8_t>& buf) {
  Block b;
  std::memcpy(b.data(), buf.data() + buf.size() - kBlockBytes, kBlockBytes);
  return b;
}

TEST(KvCipherTest, RoundFunctionRotatesBytesDown) {
  // The all-ones input makes the addition wrap modulo 2^64: the sum is key - 1.
  for (uint64_t x : {0ULL, 0x0123456789ABCDEFULL, ~0ULL}) {
    const uint64_t key = 0xF00DFACE12345678ULL;
    const uint64_t y = RoundFunction(key, x, 0);
    for (unsigned p = 1; p < 8; ++p) {
      const uint64_t z = RoundFunction(key, x, p);
      for (unsigned j = 0; j < 8; ++j) {
        // For p = 1, byte 0 of z is byte 1 of y, and byte 7 wraps round to byte 0.
        EXPECT_EQ((z >> (8 * j)) & 0xFF, (y >> (8 * ((j + p) % 8))) & 0xFF) << "p=" << p << " j=" << j;
      }
    }
    // Byte j of y is S_j of byte j of x + key (with carries between bytes).
    const uint64_t t = x + key;
    // The lowest byte receives no carry and the highest receives the carry from all below, so
    // these two ends show the direction of the addition.
    EXPECT_EQ(y & 0xFF, kSubstitutionTables[0][t & 0xFF]);
    EXPECT_EQ(y >> 56, kSubstitutionTables[7][t >> 56]);
  }
}

TEST(KvCipherTest, ChainedRoundTripLeavesLastCiphertextBlock) {
  struct Case {
    std::size_t blocks;
    bool zero_chain;
  };
  for (const Case c : {Case{1, true}, Case{2, false}, Case{7, true}, Case{2560, false}}) {
    const Keys keys = RandomKeys(static_cast<uint32_t>(c.blocks));
    const std::vector<uint8_t> plain = test::RandomBytes(c.blocks * kBlockBytes, 99);
    Block start{};
    if (!c.zero_chain) std::memcpy(start.data(), test::RandomBytes(16, 5).data(), 16);

    std::vector<uint8_t> buf = plain;
    ChainValue() = start;
    EncryptBlocks(keys.data(), buf.data(), c.blocks);
    EXPECT_NE(buf, plain);
    EXPECT_EQ(ChainValue(), LastBlock(buf)) << c.blocks;
    // Saved now because decryption works in place and overwrites the ciphertext.
    const Block last_cipher = LastBlock(buf);

    ChainValue() = start;
    DecryptBlocks(keys.data(), buf.data(), c.blocks);
    EXPECT_EQ(buf, plain) << c.blocks;
    // The chain must end as the last ciphertext block, not the plaintext that replaced it, so that
    // a following call can continue.
    EXPECT_EQ(ChainValue(), last_cipher) << c.blocks;
  }
}

// The cipher as written down: the round from the byte tables, one block after another, each
// round a call. The fast loops must give the same bytes for every length (the decryption
// runs several blocks side by side, with a tail of fewer).
uint64_t ReferenceRound(uint64_t key, uint64_t x, unsigned p) {
  const uint64_t t = x + key;
  uint64_t y = 0;
  for (unsigned j = 0; j < 8; ++j) y |= uint64_t{kSubstitutionTables[j][(t >> (8 * j)) & 0xFF]} << (8 * j);
  uint64_t z = 0;
  for (unsigned j = 0; j < 8; ++j) z |= ((y >> (8 * ((j + p) % 8))) & 0xFF) << (8 * j);
  return z;
}

// Starts from p[7], so p[0] ends in the low byte whatever the host's byte order: 01 02 followed by
// zeros gives 0x0201.
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The chain is passed by value, so the shared ChainValue() stays untouched. The buffer length must
// be a multiple of the block size.
void ReferenceEncrypt(const Keys& keys, Block chain, std::vector<uint8_t>& buf) {
  for (std::size_t at = 0; at < buf.size(); at += kBlockBytes) {
    uint64_t l = Le64(buf.data() + at) ^ Le64(chain.data()),
             r = Le64(buf.data() + at + 8) ^ Le64(chain.data() + 8);
    for (unsigned i = 0; i < 7; ++i) {
      const uint64_t next = ReferenceRound(Le64(keys.data() + 8 * i), r, i) ^ l;
      l = r;
      r = next;
    }
    // The eighth round, with the key at byte 56, does not swap the halves. Its XOR leaves r as it
    // was, so decryption can start by applying the same XOR again.
    l ^= ReferenceRound(Le64(keys.data() + 56), r, 7);
    PutLe64(buf.data() + at, l);
    PutLe64(buf.data() + at + 8, r);
    std::memcpy(chain.data(), buf.data() + at, kBlockBytes);
  }
}

TEST(KvCipherTest, BlockLoopsMatchTheCipherAsDefined) {
  // Lengths on both sides of 4 and 8 make a loop that groups blocks by four or eight run with full
  // groups as well as with tails.
  for (std::size_t blocks : {1, 2, 3, 4, 5, 7, 8, 9, 2560}) {
    const Keys keys = RandomKeys(static_cast<uint32_t>(100 + blocks));
    const std::vector<uint8_t> plain = test::RandomBytes(blocks * kBlockBytes, static_cast<uint32_t>(blocks));
    Block start;
    std::memcpy(start.data(), test::RandomBytes(16, 7).data(), 16);
    std::vector<uint8_t> expected = plain;
    ReferenceEncrypt(keys, start, expected);

    std::vector<uint8_t> buf = plain;
    ChainValue() = start;
    EncryptBlocks(keys.data(), buf.data(), blocks);
    ASSERT_EQ(buf, expected) << blocks << " blocks";
    // Encryption moved the chain on. Without going back to the start value, the first block would
    // decrypt wrongly.
    ChainValue() = start;
    DecryptBlocks(keys.data(), buf.data(), blocks);
    EXPECT_EQ(buf, plain) << blocks << " blocks";
    EXPECT_EQ(ChainValue(), LastBlock(expected)) << blocks << " blocks";
  }
}

TEST(KvCipherTest, ChainingAcrossCallsAndErrorPropagation) {
  const Keys keys = RandomKeys(1);
  std::vector<uint8_t> plain(8 * kBlockBytes, 0xA5);  // identical plaintext blocks
  ResetChainValue();
  std::vector<uint8_t> whole = plain;
  EncryptBlocks(keys.data(), whole.data(), 8);
  for (std::size_t i = 1; i < 8; ++i) {
    // The plaintext blocks are equal and share one key, so only the chaining can make neighbouring
    // ciphertext blocks differ.
    EXPECT_NE(std::memcmp(&whole[i * 16], &whole[(i - 1) * 16], 16), 0) << "block " << i;
  }

  // Encrypting in pieces continues the chain: the same bytes as in one call.
  ResetChainValue();
  std::vector<uint8_t> pieces = plain;
  EncryptBlocks(keys.data(), pieces.data(), 3);
  // The first three blocks take 48 bytes. The chain is deliberately not reset between the two
  // calls.
  EncryptBlocks(keys.data(), pieces.data() + 48, 5);
  EXPECT_EQ(pieces, whole);

  // A changed ciphertext block garbles its own block and one bit of the next, nothing else.
  std::vector<uint8_t> damaged = whole;
  // This is byte 2 of block 3. Block 3 goes through the cipher with a wrong input, while block 4
  // is only XORed with it afterwards, so the flipped bit turns up at byte 2 of block 4.
  damaged[3 * 16 + 2] ^= 0x01;
  ResetChainValue();
  DecryptBlocks(keys.data(), damaged.data(), 8);
  for (std::size_t i = 0; i < 8; ++i) {
    const bool same = std::memcmp(&damaged[i * 16], &plain[i * 16], 16) == 0;
    EXPECT_EQ(same, i != 3 && i != 4) << "block " << i;
  }
  EXPECT_EQ(damaged[4 * 16 + 2], plain[4 * 16 + 2] ^ 0x01);

  // A different key or starting chain gives a different ciphertext.
  std::vector<uint8_t> other = plain;
  // Key and plaintext are those of `whole`, so any difference comes from the starting chain.
  ChainValue().fill(1);
  EncryptBlocks(keys.data(), other.data(), 8);
  EXPECT_NE(other, whole);
}

TEST(KvCipherTest, ExpandKeyUsesEachMaterialWordFromItsRoundOn) {
  const auto seed = test::RandomBytes(16, 11);
  const auto material = test::RandomBytes(64, 12);
  // ExpandKey works in place: the seed is the first 16 bytes of the area that it fills with the
  // round keys.
  auto expand = [&](const std::vector<uint8_t>& s, const std::vector<uint8_t>& v) {
    Keys area{};
    std::memcpy(area.data(), s.data(), 16);
    ExpandKey(area.data(), v.data());
    return area;
  };
  const Keys base = expand(seed, material);
  for (int word = 0; word < 8; ++word) {
    std::vector<uint8_t> v = material;
    v[8 * word + 3] ^= 0x10;
    const Keys changed = expand(seed, v);
    for (int k = 0; k < 8; ++k) {
      // Keys after the changed word are not checked. With word 2 changed, keys 0 and 1 must stay,
      // key 2 must differ, and keys 3 to 7 may do either.
      const bool same = std::memcmp(&changed[8 * k], &base[8 * k], 8) == 0;
      // Word 0 enters round 0; word i > 0 enters round i.
      if (k < word) {
        EXPECT_TRUE(same) << "word " << word << " key " << k;
      } else if (k == word) {
        EXPECT_FALSE(same) << "word " << word << " key " << k;
      }
    }
  }
  // Bytes 0 and 8 open the two halves of the seed and byte 15 closes it; each must already affect
  // the first round key.
  for (int byte : {0, 8, 15}) {
    std::vector<uint8_t> s = seed;
    s[byte] ^= 0x01;
    const Keys changed = expand(s, material);
    EXPECT_NE(std::memcmp(changed.data(), base.data(), 8), 0) << "seed byte " << byte;
  }
}

// The digest built step by step from the cipher, for comparison.
Block ManualDigest(const std::vector<uint8_t>& d) {
  Keys key{};
  std::memcpy(key.data(), d.data(), std::min<std::size_t>(d.size(), 64));
  std::memcpy(ChainValue().data(), key.data(), 16);
  std::size_t pos = 0;
  Block o{};
  // The strict comparison keeps the last block, even a full one, for the step after the loop. 32
  // bytes give one pass and a final 16; 33 bytes give two passes and a final single byte.
  for (; d.size() - pos > 16; pos += 16) {
    std::memcpy(o.data(), &d[pos], 16);
    EncryptBlocks(key.data(), o.data(), 1);
    std::memcpy(key.data(), o.data(), 16);
  }
  // Clears the previous ciphertext so that a short last block is padded with zeros.
  o.fill(0);
  std::memcpy(o.data(), d.data() + pos, d.size() - pos);
  EncryptBlocks(key.data(), o.data(), 1);
  return o;
}

TEST(KvCipherTest, PasswordDigestEdgeCases) {
  Block out;
  // Empty: one zero block encrypted under the all-zero key from a zero chain.
  ChainValue().fill(0x77);
  // The 0x77 chain left from before must not show in the result. A length of zero is valid as long
  // as the pointer is not null.
  ASSERT_EQ(PasswordDigest(reinterpret_cast<const uint8_t*>(""), 0, out.data()), 1);
  Block expect{};
  Keys zero{};
  ResetChainValue();
  EncryptBlocks(zero.data(), expect.data(), 1);
  EXPECT_EQ(out, expect);

  // 16 bytes: a single block, keyed and chained by the data itself.
  const std::vector<uint8_t> p16 = test::RandomBytes(16, 1);
  PasswordDigest(p16.data(), 16, out.data());
  EXPECT_EQ(ChainValue(), out);
  Keys key16{};
  std::memcpy(key16.data(), p16.data(), 16);
  std::memcpy(ChainValue().data(), p16.data(), 16);
  std::memcpy(expect.data(), p16.data(), 16);
  EncryptBlocks(key16.data(), expect.data(), 1);
  EXPECT_EQ(out, expect);

  // Lengths next to multiples of 16 test the padding; 64 and 65 test the end of the part that also
  // serves as key.
  for (std::size_t n : {1u, 15u, 17u, 32u, 33u, 64u, 65u, 100u}) {
    const std::vector<uint8_t> d = test::RandomBytes(n, static_cast<uint32_t>(n));
    PasswordDigest(d.data(), n, out.data());
    // Must come before ManualDigest, which writes the same shared chain value.
    EXPECT_EQ(ChainValue(), out) << n;
    EXPECT_EQ(ManualDigest(d), out) << n;
  }

  // Bytes past 64 still reach the digest as data blocks.
  std::vector<uint8_t> long_a = test::RandomBytes(100, 3), long_b = long_a;
  // Byte 90 is past the 64 key bytes, so it can act only through the data block of bytes 80 to 95.
  long_b[90] ^= 1;
  Block da, db;
  PasswordDigest(long_a.data(), 100, da.data());
  PasswordDigest(long_b.data(), 100, db.data());
  EXPECT_NE(da, db);

  EXPECT_EQ(PasswordDigest(nullptr, 0, out.data()), 0);
  EXPECT_EQ(PasswordDigest(long_a.data(), 4, nullptr), 0);
}

TEST(KvCipherTest, DerivePasswordKeyFoldsEveryByte) {
  // Long enough to wrap round the 64 positions twice: positions 0 to 21 receive three equal bytes
  // and keep 'x', the others receive two, which cancel to zero.
  const std::string long_pw(150, 'x');
  for (const std::string& pw : {std::string(), std::string("a"), std::string(16, 'q'), std::string(17, 'r'),
                                std::string("パスワード"), long_pw}) {
    Keys key;
    ASSERT_EQ(DerivePasswordKey(pw.c_str(), key.data()), 1);
    // Expected: seed = digest, material = bytes XORed into 64 positions.
    std::vector<uint8_t> bytes(pw.begin(), pw.end());
    Keys expect{};
    Block digest;
    ASSERT_EQ(PasswordDigest(reinterpret_cast<const uint8_t*>(pw.c_str()), pw.size(), digest.data()), 1);
    std::memcpy(expect.data(), digest.data(), 16);
    uint8_t fold[64] = {};
    for (std::size_t i = 0; i < bytes.size(); ++i) fold[i % 64] ^= bytes[i];
    if (pw.empty()) {
      // An empty password folds to all zeros, so its key comes from the digest alone.
      EXPECT_EQ(std::count(fold, fold + 64, 0), 64);
    }
    ExpandKey(expect.data(), fold);
    EXPECT_EQ(key, expect) << pw.size();
    // The direct PasswordDigest call above has set the chain too, so the derivation runs again to
    // show what it leaves there itself.
    DerivePasswordKey(pw.c_str(), key.data());
    EXPECT_EQ(ChainValue(), digest) << "chain left as the digest";
  }

  Keys out;
  EXPECT_EQ(DerivePasswordKey(nullptr, out.data()), 0);
  EXPECT_EQ(DerivePasswordKey("pw", nullptr), 0);
}

TEST(KvCipherTest, DeriveCurveKeyMixesAPointIntoTheKey) {
  for (const char* pw : {"", "secret", "a much longer password that spans several digest blocks"}) {
    Keys plain, curved;
    DerivePasswordKey(pw, plain.data());
    const Block digest = ChainValue();
    // Cleared so that the check below passes only if DeriveCurveKey sets the chain itself.
    ChainValue().fill(0);
    ASSERT_EQ(DeriveCurveKey(pw, curved.data()), 1);
    EXPECT_EQ(ChainValue(), digest);
    // The point takes 46 bytes, two coordinates of 23, so the last 18 key bytes must match the
    // plain derivation.
    EXPECT_EQ(std::memcmp(curved.data() + 46, plain.data() + 46, 18), 0);

    // The difference in bytes 0-45 is s x G for the prepared scalar s.
    uint8_t diff[kPointBytes];
    for (std::size_t i = 0; i < kPointBytes; ++i) diff[i] = curved[i] ^ plain[i];
    const CurvePoint p{FieldFromBytes(diff), FieldFromBytes(diff + kFieldBytes)};
    EXPECT_TRUE(IsOnCurve(p)) << pw;
    uint8_t s[kScalarBytes];
    // The scalar is the first 23 bytes of the plain password key, cut to 178 bits. PrepareScalar
    // then moves it off zero and the excluded values.
    std::memcpy(s, plain.data(), kScalarBytes);
    s[22] &= 0x03;
    PrepareScalar(s);
    EXPECT_EQ(ScalarMultiply(BasePoint(), s), p) << pw;
  }
  Keys out;
  EXPECT_EQ(DeriveCurveKey(nullptr, out.data()), 0);
}

TEST(KvCipherTest, HeaderKeyFillByteComesFromTheSetting) {
  struct Case {
    const char* value;  // null: unset
    uint8_t fill;
  };
  // "0" must count as a real setting and not as unset, while 300 does not fit in a byte and falls
  // back to the default like unreadable text.
  for (const Case c : {Case{nullptr, kHeaderFillDefault}, Case{"0x41", 0x41}, Case{"0", 0},
                       Case{"300", kHeaderFillDefault}, Case{"junk", kHeaderFillDefault}}) {
    if (c.value) {
      zk::test::SetEnv("ZARK_KV_HEADER_FILL", c.value);
    } else {
      zk::test::UnsetEnv("ZARK_KV_HEADER_FILL");
    }
    Keys k;
    // The cases run in one process, so HeaderKey has to follow the variable as it changes between
    // calls.
    HeaderKey(k.data());
    for (uint8_t b : k) ASSERT_EQ(b, c.fill) << (c.value ? c.value : "unset");
  }
  // Removes the setting so that later tests in this process start from the default.
  zk::test::UnsetEnv("ZARK_KV_HEADER_FILL");
}

}  // namespace
}  // namespace zk::kv
