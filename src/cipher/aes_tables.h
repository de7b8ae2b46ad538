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

constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    // Multiplicative inverse (0 maps to 0), then the affine transform.
    uint8_t inv = 0;
    for (int y = 1; y < 256 && x; ++y)
      if (Mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) inv = static_cast<uint8_t>(y);
    uint8_t b = inv, r = 0x63;
    for (int i = 0; i < 5; ++i) {
      r ^= b;
      b = static_cast<uint8_t>((b << 1) | (b >> 7));
    }
    s[x] = r;
  }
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
