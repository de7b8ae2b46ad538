// AES lookup tables computed at compile time from the field arithmetic of FIPS-197.
#pragma once

#include <array>
#include <cstdint>

namespace zk::cipher::tables {

constexpr uint8_t Mul2(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = Mul2(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// Walks the field by powers of the generator 3 (p) and its inverse (q = 1/p), so that each
// element's inverse is at hand, then applies the affine transform.
constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> s{};
  uint8_t p = 1, q = 1;
  do {
    p = static_cast<uint8_t>(p ^ Mul2(p));   // p * 3
    q = static_cast<uint8_t>(q ^ (q << 1));  // q / 3
    q = static_cast<uint8_t>(q ^ (q << 2));
    q = static_cast<uint8_t>(q ^ (q << 4));
    if (q & 0x80) q ^= 0x09;
    s[p] = static_cast<uint8_t>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4) ^ 0x63);
  } while (p != 1);
  s[0] = 0x63;
  return s;
}

inline constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInvSbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[kSbox[x]] = static_cast<uint8_t>(x);
  return s;
}

inline constexpr std::array<uint8_t, 256> kInvSbox = MakeInvSbox();

constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}
constexpr uint32_t Ror8(uint32_t w) { return (w >> 8) | (w << 24); }

// Te[k][x]: column contribution of S-box output x in row k (MixColumns folded in).
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTe() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kSbox[x];
    uint32_t w = Word(Mul(s, 2), s, s, Mul(s, 3));
    for (int k = 0; k < 4; ++k) {
      t[k][x] = w;
      w = Ror8(w);
    }
  }
  return t;
}

constexpr std::array<std::array<uint32_t, 256>, 4> MakeTd() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kInvSbox[x];
    uint32_t w = Word(Mul(s, 14), Mul(s, 9), Mul(s, 13), Mul(s, 11));
    for (int k = 0; k < 4; ++k) {
      t[k][x] = w;
      w = Ror8(w);
    }
  }
  return t;
}

inline constexpr auto kTe = MakeTe();
inline constexpr auto kTd = MakeTd();

}  // namespace zk::cipher::tables
