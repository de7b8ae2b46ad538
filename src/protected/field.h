// Arithmetic in GF(2^178) in the type I optimal normal basis beta^(2^i), i = 0 ... 177, where
// beta is a primitive 179th root of unity. Coefficient i is bit i of the element; on disk and
// across the curve interfaces an element is 23 little-endian bytes (coefficient i is bit i % 8
// of byte i / 8; the six high bits of byte 22 are zero). Everything here is allocation-free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::kv {

inline constexpr int kFieldBits = 178;
inline constexpr std::size_t kFieldBytes = 23;

// A field element: coefficients 0-63 in w[0], 64-127 in w[1], 128-177 in the low 50 bits of
// w[2]; the other bits of w[2] are always zero.
struct FieldElement {
  uint64_t w[3] = {0, 0, 0};
  friend bool operator==(const FieldElement&, const FieldElement&) = default;
};

// Reads 23 bytes; the six high bits of byte 22 are ignored.
FieldElement FieldFromBytes(const uint8_t* bytes);
// Writes the element as 23 bytes.
void FieldToBytes(const FieldElement& a, uint8_t* bytes);

// The additive identity (all coefficients clear).
inline constexpr FieldElement FieldZero() { return {}; }
// The multiplicative identity: the sum of all basis elements, so every coefficient is set.
inline constexpr FieldElement FieldOne() { return {{~0ULL, ~0ULL, (1ULL << 50) - 1}}; }

// True for the zero element.
inline bool FieldIsZero(const FieldElement& a) { return (a.w[0] | a.w[1] | a.w[2]) == 0; }
// a + b: coefficient-wise XOR.
inline FieldElement FieldAdd(const FieldElement& a, const FieldElement& b) {
  return {{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2]}};
}

// Rotates the coefficients up by k (coefficient i moves to (i + k) mod 178). Rotating up by k
// raises the element to the power 2^k.
FieldElement FieldRotateUp(const FieldElement& a, unsigned k);
// a^2: a rotation by one coefficient.
inline FieldElement FieldSquare(const FieldElement& a) { return FieldRotateUp(a, 1); }

// a * b by the normal-basis product with the lambda table (see field.cpp).
FieldElement FieldMultiply(const FieldElement& a, const FieldElement& b);
// a^(-1) by the Itoh-Tsujii chain; the inverse of zero is reported as zero.
FieldElement FieldInvert(const FieldElement& a);

// The absolute trace Tr(a) in {0, 1}; in this basis it is the parity of the coefficients.
int FieldTrace(const FieldElement& a);
// Solves z^2 + z = w. Returns false when there is no solution (Tr(w) = 1); otherwise writes
// the solution with coefficient 0 clear (the other one is z + 1).
bool FieldSolveQuadratic(const FieldElement& w, FieldElement* z);

// lambda(i): the m with 2^m = 1 + 2^i (mod 179), for i = 0 ... 177; entry 89 (where
// 1 + 2^89 = 0 mod 179) holds -1.
int FieldLambda(int i);

}  // namespace zk::kv
