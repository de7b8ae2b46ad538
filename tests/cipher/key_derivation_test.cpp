// MaskedSha1, ChunkDigest and DeriveKey against expectations built from OpenSSL's SHA-1
// with the masked bytes complemented.
#include "cipher/key_derivation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "oracle.h"
#include "support/scratch.h"

namespace zk::cipher {
namespace {

using test::Bytes;
using test::ReferenceMaskedSha1;
using test::ToHex;

Bytes Masked(const Bytes& in) {
  Bytes d(20);
  MaskedSha1::Digest(in.data(), in.size(), d.data());
  return d;
}

// The first n bytes of the reference masked digest of p[0..n).
Bytes RefPiece(const uint8_t* p, std::size_t n) {
  Bytes d = ReferenceMaskedSha1(p, n);
  d.resize(n);
  return d;
}

Bytes RefChunkDigest(const Bytes& in) {
  if (in.size() <= 16) return RefPiece(in.data(), in.size());
  Bytes out;
  for (std::size_t at = 0; at < in.size(); at += 16) {
    const Bytes piece = RefPiece(in.data() + at, std::min<std::size_t>(16, in.size() - at));
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

Bytes DeriveOrEmpty(const Bytes& pw) {
  Bytes key(32);
  if (DeriveKey(key.data(), PasswordSpan{pw.data(), static_cast<int32_t>(pw.size())}, 32) != 0) return {};
  return key;
}

TEST(MaskedSha1Test, AbcVector) {
  const Bytes abc{'a', 'b', 'c'};
  EXPECT_EQ(ToHex(Masked(abc)), "a9993ec947068195ba3e258e7850c2939cd0d862");
  EXPECT_EQ(ToHex(ReferenceMaskedSha1(abc.data(), 3)), "a9993ec947068195ba3e258e7850c2939cd0d862");
}

TEST(MaskedSha1Test, MatchesReferenceForAllLengthsAndSplits) {
  // Lengths around the 56- and 64-byte padding boundaries and several blocks long.
  for (std::size_t n : {0u, 1u, 3u, 16u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u, 1000u}) {
    SCOPED_TRACE(n);
    const Bytes in = test::RandomBytes(n, static_cast<uint32_t>(n));
    const Bytes ref = ReferenceMaskedSha1(in.data(), n);
    EXPECT_EQ(Masked(in), ref);
    // Same digest when fed in uneven pieces; Final resets for reuse.
    MaskedSha1 h;
    for (int round = 0; round < 2; ++round) {
      std::size_t at = 0, step = 1;
      while (at < n) {
        const std::size_t take = std::min(step, n - at);
        h.Update(in.data() + at, take);
        at += take;
        step = step * 3 + 1;
      }
      Bytes d(20);
      h.Final(d.data());
      EXPECT_EQ(d, ref) << "round " << round;
    }
  }
}

TEST(ChunkDigestTest, PiecesHashedIndependently) {
  for (std::size_t n : {1u, 5u, 16u, 17u, 31u, 32u, 33u, 48u, 100u, 256u}) {
    SCOPED_TRACE(n);
    const Bytes in = test::RandomBytes(n, static_cast<uint32_t>(n) + 50);
    Bytes out(n + 8, 0xCC);
    ASSERT_EQ(ChunkDigest(in.data(), out.data(), n), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), RefChunkDigest(in));
    EXPECT_EQ(out[n], 0xCC) << "wrote past the count";
  }
  uint8_t buf[4] = {9, 9, 9, 9};
  EXPECT_EQ(ChunkDigest(nullptr, buf, 4), -1);
  EXPECT_EQ(ChunkDigest(buf, nullptr, 4), -1);
  EXPECT_EQ(ChunkDigest(buf, buf, 0), -1);
  EXPECT_EQ(buf[0], 9);
}

// The derivation written out from its description, over the reference digest.
Bytes RefDeriveKey(const Bytes& p) {
  const std::size_t L = 32;
  if (p.size() < L) {
    Bytes t = p, o;
    for (std::size_t r = 0; r < L / p.size() + 1; ++r) {
      t = RefChunkDigest(t);
      o.insert(o.end(), t.begin(), t.end());
    }
    o.resize(L);
    return o;
  }
  const Bytes q(p.begin(), p.begin() + static_cast<long>(std::min<std::size_t>(p.size(), 256)));
  Bytes k(q.begin(), q.begin() + 32);
  for (std::size_t j = 0; j + 32 <= q.size(); j += 32) {
    const Bytes d =
        RefChunkDigest(Bytes(q.begin() + static_cast<long>(j), q.begin() + static_cast<long>(j + 32)));
    for (std::size_t i = 0; i < 32; ++i) k[i] ^= d[i];
  }
  const std::size_t r = q.size() % 32;
  if (r) {
    const Bytes d = RefChunkDigest(Bytes(q.end() - static_cast<long>(r), q.end()));
    for (std::size_t i = 0; i < r; ++i) k[i] ^= d[i];
  }
  return k;
}

TEST(DeriveKeyTest, MatchesReferenceForShortAndLongPasswords) {
  for (std::size_t n :
       {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 63u, 64u, 65u, 255u, 256u, 257u, 300u}) {
    SCOPED_TRACE(n);
    const Bytes pw = test::RandomBytes(n, static_cast<uint32_t>(n) * 7);
    EXPECT_EQ(ToHex(DeriveOrEmpty(pw)), ToHex(RefDeriveKey(pw)));
  }
}

TEST(DeriveKeyTest, DescribedEdgeCases) {
  // 32 bytes: password XOR its chunk digest.
  const Bytes p32 = test::RandomBytes(32, 1);
  Bytes expect = RefChunkDigest(p32);
  for (std::size_t i = 0; i < 32; ++i) expect[i] ^= p32[i];
  EXPECT_EQ(DeriveOrEmpty(p32), expect);

  // 33 bytes: as for the first 32, then byte 0 XOR the first byte of the masked digest of
  // the single last byte.
  Bytes p33 = p32;
  p33.push_back(0x5A);
  expect[0] ^= ReferenceMaskedSha1(&p33[32], 1)[0];
  EXPECT_EQ(DeriveOrEmpty(p33), expect);

  // Bytes beyond the 256th play no part; byte 256 itself does.
  const Bytes p300 = test::RandomBytes(300, 2);
  Bytes p256(p300.begin(), p300.begin() + 256), other300 = p300;
  other300[299] ^= 0xFF;
  EXPECT_EQ(DeriveOrEmpty(p300), DeriveOrEmpty(p256));
  EXPECT_EQ(DeriveOrEmpty(other300), DeriveOrEmpty(p256));
  Bytes p255(p300.begin(), p300.begin() + 255);
  EXPECT_NE(DeriveOrEmpty(p255), DeriveOrEmpty(p256));

  // 16 and 17 bytes sharing their first 16: the 17th is hashed alone.
  const Bytes p16 = test::RandomBytes(16, 3);
  Bytes p17 = p16;
  p17.push_back('x');
  EXPECT_NE(DeriveOrEmpty(p16), DeriveOrEmpty(p17));
  EXPECT_EQ(DeriveOrEmpty(p17), RefDeriveKey(p17));

  // Deterministic: no salt.
  EXPECT_EQ(DeriveOrEmpty(p17), DeriveOrEmpty(p17));
}

TEST(DeriveKeyTest, Failures) {
  uint8_t key[32] = {};
  const uint8_t pw[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(DeriveKey(key, PasswordSpan{pw, 0}, 32), -1);
  EXPECT_EQ(DeriveKey(key, PasswordSpan{pw, -3}, 32), -1);
  EXPECT_EQ(DeriveKey(key, PasswordSpan{nullptr, 4}, 32), -1);
  EXPECT_EQ(DeriveKey(nullptr, PasswordSpan{pw, 4}, 32), -1);
  EXPECT_EQ(DeriveKey(key, PasswordSpan{pw, 4}, 0), -1);
  EXPECT_EQ(DeriveKey(key, PasswordSpan{pw, 4}, 33), -1);
  // Shorter keys are a prefix of the 32-byte one when the password is short.
  uint8_t k16[16];
  ASSERT_EQ(DeriveKey(k16, PasswordSpan{pw, 4}, 16), 0);
  ASSERT_EQ(DeriveKey(key, PasswordSpan{pw, 4}, 32), 0);
  EXPECT_EQ(ToHex(k16, 16), ToHex(key, 16));
}

}  // namespace
}  // namespace zk::cipher
