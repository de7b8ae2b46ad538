// Portable AES: 32-bit table lookups, key expansion, and the key schedule conversions.
#include <cstring>

#include "cipher/aes.h"
#include "cipher/aes_tables.h"

namespace zk::cipher {
namespace {

using tables::kInvSbox;
using tables::kSbox;
using tables::kTd;
using tables::kTe;

// Implements AES with ordinary integer operations, and supplies the key schedule code that both
// backends depend on. A block is held as four big-endian words, one per column with row 0 in the
// top byte, which is the layout the lookup tables are built for. ExpandKey produces encryption
// keys; InverseRoundKeys converts them for DecryptOne, and ForwardRoundKeys converts them back.
// The single-block functions expect keys already in the order for their direction and do not check
// the round count.
inline uint32_t Load32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void Store32(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}
// Picks the byte of row k, counted from the top: B(0x11223344, 1) is 0x22.
inline uint8_t B(uint32_t w, int k) { return static_cast<uint8_t>(w >> (24 - 8 * k)); }

// The input is fully read into s0..s3 before anything is stored, so in and out may be the same
// block.
void EncryptOne(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = Load32(in) ^ Load32(rk), s1 = Load32(in + 4) ^ Load32(rk + 4);
  uint32_t s2 = Load32(in + 8) ^ Load32(rk + 8), s3 = Load32(in + 12) ^ Load32(rk + 12);
  for (int r = 1; r < rounds; ++r) {
    const uint8_t* k = rk + 16 * r;
    // One table lookup per row does SubBytes and MixColumns together. ShiftRows is in the choice
    // of words: row k comes from the column k places to the right, wrapping around.
    uint32_t t0 = kTe[0][B(s0, 0)] ^ kTe[1][B(s1, 1)] ^ kTe[2][B(s2, 2)] ^ kTe[3][B(s3, 3)] ^ Load32(k);
    uint32_t t1 = kTe[0][B(s1, 0)] ^ kTe[1][B(s2, 1)] ^ kTe[2][B(s3, 2)] ^ kTe[3][B(s0, 3)] ^ Load32(k + 4);
    uint32_t t2 = kTe[0][B(s2, 0)] ^ kTe[1][B(s3, 1)] ^ kTe[2][B(s0, 2)] ^ kTe[3][B(s1, 3)] ^ Load32(k + 8);
    uint32_t t3 = kTe[0][B(s3, 0)] ^ kTe[1][B(s0, 1)] ^ kTe[2][B(s1, 2)] ^ kTe[3][B(s2, 3)] ^ Load32(k + 12);
    // The new columns are held in temporaries because each of the four depends on all the old
    // ones.
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const uint8_t* k = rk + 16 * rounds;
  // The last round has no MixColumns, so it uses the plain S-box in place of the combined tables.
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return tables::Word(kSbox[B(a, 0)], kSbox[B(b, 1)], kSbox[B(c, 2)], kSbox[B(d, 3)]);
  };
  Store32(out, last(s0, s1, s2, s3) ^ Load32(k));
  Store32(out + 4, last(s1, s2, s3, s0) ^ Load32(k + 4));
  Store32(out + 8, last(s2, s3, s0, s1) ^ Load32(k + 8));
  Store32(out + 12, last(s3, s0, s1, s2) ^ Load32(k + 12));
}

void DecryptOne(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = Load32(in) ^ Load32(rk), s1 = Load32(in + 4) ^ Load32(rk + 4);
  uint32_t s2 = Load32(in + 8) ^ Load32(rk + 8), s3 = Load32(in + 12) ^ Load32(rk + 12);
  for (int r = 1; r < rounds; ++r) {
    const uint8_t* k = rk + 16 * r;
    // InvShiftRows moves rows the other way, so row k comes from the column k places to the left:
    // s0, s3, s2, s1. The tables apply InvMixColumns before the key is added, which is why the
    // middle round keys must have been through it too.
    uint32_t t0 = kTd[0][B(s0, 0)] ^ kTd[1][B(s3, 1)] ^ kTd[2][B(s2, 2)] ^ kTd[3][B(s1, 3)] ^ Load32(k);
    uint32_t t1 = kTd[0][B(s1, 0)] ^ kTd[1][B(s0, 1)] ^ kTd[2][B(s3, 2)] ^ kTd[3][B(s2, 3)] ^ Load32(k + 4);
    uint32_t t2 = kTd[0][B(s2, 0)] ^ kTd[1][B(s1, 1)] ^ kTd[2][B(s0, 2)] ^ kTd[3][B(s3, 3)] ^ Load32(k + 8);
    uint32_t t3 = kTd[0][B(s3, 0)] ^ kTd[1][B(s2, 1)] ^ kTd[2][B(s1, 2)] ^ kTd[3][B(s0, 3)] ^ Load32(k + 12);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const uint8_t* k = rk + 16 * rounds;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return tables::Word(kInvSbox[B(a, 0)], kInvSbox[B(b, 1)], kInvSbox[B(c, 2)], kInvSbox[B(d, 3)]);
  };
  Store32(out, last(s0, s3, s2, s1) ^ Load32(k));
  Store32(out + 4, last(s1, s0, s3, s2) ^ Load32(k + 4));
  Store32(out + 8, last(s2, s1, s0, s3) ^ Load32(k + 8));
  Store32(out + 12, last(s3, s2, s1, s0) ^ Load32(k + 12));
}

void EncryptBlocks(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i) EncryptOne(rk, rounds, in + 16 * i, out + 16 * i);
}
void DecryptBlocks(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i) DecryptOne(rk, rounds, in + 16 * i, out + 16 * i);
}

// InvMixColumns / MixColumns on one 4-byte column, in place.
void InvMixColumn(uint8_t* c) {
  using tables::Mul;
  // Copies are needed because every output byte depends on all four input bytes.
  uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
  c[0] = Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9);
  c[1] = Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13);
  c[2] = Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11);
  c[3] = Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14);
}
void MixColumn(uint8_t* c) {
  using tables::Mul;
  uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
  // As an example, the column 01 00 00 00 becomes 02 01 01 03, and InvMixColumn turns that back
  // into 01 00 00 00.
  c[0] = Mul(a0, 2) ^ Mul(a1, 3) ^ a2 ^ a3;
  c[1] = a0 ^ Mul(a1, 2) ^ Mul(a2, 3) ^ a3;
  c[2] = a0 ^ a1 ^ Mul(a2, 2) ^ Mul(a3, 3);
  c[3] = Mul(a0, 3) ^ a1 ^ a2 ^ Mul(a3, 2);
}

const AesBackend kPortable{"portable", EncryptBlocks, DecryptBlocks};

}  // namespace

const AesBackend& PortableAesBackend() { return kPortable; }

int ExpandKey(const uint8_t* key, int nk, uint8_t* roundKeys) {
  const int rounds = nk + 6;
  // Gives 44, 52 or 60 words for nk of 4, 6 or 8, so roundKeys must hold 176, 208 or 240 bytes.
  const int words = 4 * (rounds + 1);
  std::memcpy(roundKeys, key, static_cast<std::size_t>(4 * nk));
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint8_t t[4];
    // Each word starts from the one before it, so the words have to be made in order.
    std::memcpy(t, roundKeys + 4 * (i - 1), 4);
    if (i % nk == 0) {
      // t[0] is overwritten first but is still needed for t[3], as the bytes rotate left by one.
      uint8_t t0 = t[0];
      t[0] = kSbox[t[1]] ^ rcon;
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[t0];
      // Doubles in the AES field, not as a plain integer: with nk = 4 the ninth constant is 0x1b,
      // after 0x80.
      rcon = tables::Mul2(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Applies to 256-bit keys only, halfway between the rotated words: at i = 12, 20, 28 and so
      // on.
      for (auto& b : t) b = kSbox[b];
    }
    for (int j = 0; j < 4; ++j) roundKeys[4 * i + j] = roundKeys[4 * (i - nk) + j] ^ t[j];
  }
  return rounds;
}

void InverseRoundKeys(const uint8_t* encKeys, int rounds, uint8_t* decKeys) {
  for (int r = 0; r <= rounds; ++r) {
    std::memcpy(decKeys + 16 * r, encKeys + 16 * (rounds - r), 16);
    // The outer keys are added where no InvMixColumns takes place, so they stay as they are. With
    // 14 rounds, position 0 gets key 14, position 14 gets key 0, and 1 to 13 are transformed.
    if (r != 0 && r != rounds)
      for (int c = 0; c < 4; ++c) InvMixColumn(decKeys + 16 * r + 4 * c);
  }
}

void ForwardRoundKeys(const uint8_t* decKeys, int rounds, uint8_t* encKeys) {
  for (int r = 0; r <= rounds; ++r) {
    std::memcpy(encKeys + 16 * r, decKeys + 16 * (rounds - r), 16);
    // Reversal maps middle positions to middle positions, so exactly the keys that
    // InverseRoundKeys changed are changed back.
    if (r != 0 && r != rounds)
      for (int c = 0; c < 4; ++c) MixColumn(encKeys + 16 * r + 4 * c);
  }
}

}  // namespace zk::cipher
