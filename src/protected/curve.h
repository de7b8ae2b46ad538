// The supersingular curve y^2 + c y = x^3 over GF(2^178) (protected/field.h), with the fixed
// constants c, c^(-1), c^(-2) and base point G of protected/kv_constants.inc. The key
// derivation multiplies G by a scalar taken from a password-derived key. Nothing here is
// secret-dependent in structure, and nothing is random: the same scalar gives the same point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protected/field.h"

namespace zk::kv {

inline constexpr std::size_t kScalarBytes = 23;  // 178-bit little-endian scalars
inline constexpr std::size_t kPointBytes = 46;   // x then y, 23 bytes each

// An affine point; (0, 0) stands for the point at infinity. (0, 0) also satisfies the curve
// equation (as a point of order 3); AddPoints gives it the meaning of infinity, which the
// scalar walk over multiples of G could only meet at a multiple of order 3.
struct CurvePoint {
  FieldElement x, y;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// The base point G of the key derivation.
CurvePoint BasePoint();
// The curve constant c (non-zero) and its precomputed inverse and squared inverse.
FieldElement CurveC();
FieldElement CurveCInverse();
FieldElement CurveCInverse2();

// True when y^2 + c y = x^3.
bool IsOnCurve(const CurvePoint& p);
// -P = (x, y + c).
CurvePoint NegatePoint(const CurvePoint& p);

// P1 + P2, doubling when the two are equal. (0, 0) results when P2 = -P1 or both are (0, 0);
// (0, 0) is not a neutral element here, and callers never pass it with a real point.
CurvePoint AddPoints(const CurvePoint& p1, const CurvePoint& p2);

// scalar x base, right to left over bits 0 ... 177 of the 23-byte little-endian scalar (bits
// above 177 are ignored). The scalar must be non-zero (PrepareScalar ensures it); a zero
// scalar gives (0, 0).
CurvePoint ScalarMultiply(const CurvePoint& base, const uint8_t* scalar);

// Moves the scalar in place to the first value at or above it that is neither zero nor one of
// the excluded scalars, counting modulo 2^178 (the six top bits of byte 22 are cleared first
// and after every step).
void PrepareScalar(uint8_t* scalar);
// True when the 23-byte value (top six bits ignored) is one of the excluded scalars.
bool IsExcludedScalar(const uint8_t* scalar);

// The point as 46 bytes, x first.
void PointToBytes(const CurvePoint& p, uint8_t* out);

}  // namespace zk::kv
