#include "protected/field.h"

#include <array>
#include <bit>

namespace zk::kv {
namespace {

constexpr uint64_t kTopMask = (1ULL << 50) - 1;  // the used bits of w[2]
constexpr int kModulus = 179;                    // 2^178 elements come from the 179th roots of 1
constexpr int kOppositeIndex = 89;               // 1 + 2^89 = 0 (mod 179)

// lambda(i) from its definition: the discrete logarithm, base 2 mod 179, of 1 + 2^i.
constexpr std::array<int, kFieldBits> MakeLambda() {
  std::array<int, kModulus> log{};
  for (int m = 0, p = 1; m < kFieldBits; ++m, p = p * 2 % kModulus) log[p] = m;
  std::array<int, kFieldBits> lambda{};
  for (int i = 0, p = 1; i < kFieldBits; ++i, p = p * 2 % kModulus) {
    int v = (1 + p) % kModulus;
    lambda[i] = v == 0 ? -1 : log[v];
  }
  return lambda;
}
constexpr std::array<int, kFieldBits> kLambda = MakeLambda();
static_assert(kLambda[0] == 1 && kLambda[kOppositeIndex] == -1);

// The 178-bit value a shifted left by k < 178 bits, truncated to 178 bits.
inline FieldElement ShiftUp(const FieldElement& a, unsigned k) {
  const unsigned ws = k / 64, bs = k % 64;
  FieldElement r;
  for (int i = 2; i >= 0; --i) {
    const int s = i - static_cast<int>(ws);
    if (s < 0) continue;
    uint64_t v = a.w[s] << bs;
    if (bs != 0 && s > 0) v |= a.w[s - 1] >> (64 - bs);
    r.w[i] = v;
  }
  r.w[2] &= kTopMask;
  return r;
}

// The 178-bit value a shifted right by k < 178 bits.
inline FieldElement ShiftDown(const FieldElement& a, unsigned k) {
  const unsigned ws = k / 64, bs = k % 64;
  FieldElement r;
  for (int i = 0; i < 3; ++i) {
    const int s = i + static_cast<int>(ws);
    if (s > 2) continue;
    uint64_t v = a.w[s] >> bs;
    if (bs != 0 && s < 2) v |= a.w[s + 1] << (64 - bs);
    r.w[i] = v;
  }
  return r;
}

// Rotation down by one coefficient: coefficient i + 1 moves to i, coefficient 0 to 177.
inline FieldElement RotateDownOne(const FieldElement& a) {
  FieldElement r;
  r.w[0] = (a.w[0] >> 1) | (a.w[1] << 63);
  r.w[1] = (a.w[1] >> 1) | (a.w[2] << 63);
  r.w[2] = (a.w[2] >> 1) | ((a.w[0] & 1) << 49);
  return r;
}

inline int Popcount(const FieldElement& a) {
  return std::popcount(a.w[0]) + std::popcount(a.w[1]) + std::popcount(a.w[2]);
}

// a^(2^k) for k repeated squarings.
inline FieldElement SquareTimes(const FieldElement& a, unsigned k) {
  return FieldRotateUp(a, k % kFieldBits);
}

}  // namespace

FieldElement FieldFromBytes(const uint8_t* bytes) {
  FieldElement r;
  for (std::size_t i = 0; i < kFieldBytes; ++i) r.w[i / 8] |= uint64_t{bytes[i]} << (8 * (i % 8));
  r.w[2] &= kTopMask;
  return r;
}

void FieldToBytes(const FieldElement& a, uint8_t* bytes) {
  for (std::size_t i = 0; i < kFieldBytes; ++i) bytes[i] = static_cast<uint8_t>(a.w[i / 8] >> (8 * (i % 8)));
}

FieldElement FieldRotateUp(const FieldElement& a, unsigned k) {
  k %= kFieldBits;
  if (k == 0) return a;
  const FieldElement hi = ShiftUp(a, k), lo = ShiftDown(a, kFieldBits - k);
  return FieldAdd(hi, lo);
}

// The product sum over i, j of a_j b_(j+i) beta^(2^j) beta^(2^(j+i)). Since
// beta^(1 + 2^i) = beta^(2^lambda(i)), the term for (j, i) lands on coefficient j + lambda(i):
// round i ANDs a with b rotated down by i and rotates the result up by lambda(i). For i = 89
// the product is beta^0 = 1, the all-ones element, counted once per set bit.
FieldElement FieldMultiply(const FieldElement& a, const FieldElement& b) {
  FieldElement acc;
  FieldElement rb = b;
  for (int i = 0; i < kFieldBits; ++i) {
    if (i > 0) rb = RotateDownOne(rb);
    const FieldElement t{{a.w[0] & rb.w[0], a.w[1] & rb.w[1], a.w[2] & rb.w[2]}};
    if (i != kOppositeIndex) {
      acc = FieldAdd(acc, FieldRotateUp(t, static_cast<unsigned>(kLambda[i])));
    } else if (Popcount(t) & 1) {
      acc = FieldAdd(acc, FieldOne());
    }
  }
  return acc;
}

// a^(-1) = a^(2^178 - 2) = (a^(2^177 - 1))^2. With e_k = a^(2^k - 1),
// e_(j+k) = e_j^(2^k) * e_k; the chain 1, 2, 4, ..., 128, 160, 176, 177 needs ten products.
FieldElement FieldInvert(const FieldElement& a) {
  FieldElement e[9];  // e[i] = a^(2^(2^i) - 1)
  e[0] = a;
  for (int i = 1; i <= 7; ++i) e[i] = FieldMultiply(SquareTimes(e[i - 1], 1u << (i - 1)), e[i - 1]);
  FieldElement r = FieldMultiply(SquareTimes(e[7], 32), e[5]);  // 2^160 - 1
  r = FieldMultiply(SquareTimes(r, 16), e[4]);                  // 2^176 - 1
  r = FieldMultiply(SquareTimes(r, 1), e[0]);                   // 2^177 - 1
  return FieldSquare(r);
}

int FieldTrace(const FieldElement& a) { return Popcount(a) & 1; }

// (z^2 + z)_i = z_(i-1) + z_i, so with z_0 = 0 every later coefficient follows from w; the
// remaining equation for coefficient 0 holds exactly when the parity of w is even.
bool FieldSolveQuadratic(const FieldElement& w, FieldElement* z) {
  if (FieldTrace(w) != 0) return false;
  FieldElement r;
  uint64_t bit = 0;
  for (int i = 1; i < kFieldBits; ++i) {
    bit ^= (w.w[i / 64] >> (i % 64)) & 1;
    r.w[i / 64] |= bit << (i % 64);
  }
  *z = r;
  return true;
}

int FieldLambda(int i) { return kLambda[static_cast<std::size_t>(i)]; }

}  // namespace zk::kv
