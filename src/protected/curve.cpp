/*
 * Affine group law on the curve and the scalar walk built on it. A scalar goes through
 * PrepareScalar first, then ScalarMultiply combines AddPoints results, and PointToBytes serialises
 * the product. Constants are unpacked from their byte form on each call, so no state is kept
 * between calls.
 */
#include "protected/curve.h"

#include <cstring>

#include "protected/kv_constants.h"

namespace zk::kv {

CurvePoint BasePoint() { return {FieldFromBytes(kBasePointX), FieldFromBytes(kBasePointY)}; }
FieldElement CurveC() { return FieldFromBytes(kCurveC); }
FieldElement CurveCInverse() { return FieldFromBytes(kCurveCInverse); }
FieldElement CurveCInverse2() { return FieldFromBytes(kCurveCInverse2); }

bool IsOnCurve(const CurvePoint& p) {
  const FieldElement lhs = FieldAdd(FieldSquare(p.y), FieldMultiply(CurveC(), p.y));
  const FieldElement rhs = FieldMultiply(FieldSquare(p.x), p.x);
  return lhs == rhs;
}

// The two roots y of the curve equation for one x sum to c, so adding c switches between them.
CurvePoint NegatePoint(const CurvePoint& p) { return {p.x, FieldAdd(p.y, CurveC())}; }

CurvePoint AddPoints(const CurvePoint& p1, const CurvePoint& p2) {
  const FieldElement sx = FieldAdd(p1.x, p2.x);
  const FieldElement sy = FieldAdd(p1.y, p2.y);
  const FieldElement c = CurveC();
  CurvePoint r;
  if (FieldIsZero(sx) && FieldIsZero(sy)) {
    // Without this exit the tangent formulas would turn (0, 0) into (0, c) instead of keeping it
    // as infinity.
    if (FieldIsZero(p1.x) && FieldIsZero(p1.y)) return {};
    // Tangent slope x1^2 / c: x3 = x1^4 / c^2, y3 = (x1^2 / c)(x3 + x1) + y1 + c.
    const FieldElement x1sq = FieldSquare(p1.x);
    r.x = FieldMultiply(CurveCInverse2(), FieldSquare(x1sq));
    r.y =
        FieldAdd(FieldAdd(FieldMultiply(FieldMultiply(CurveCInverse(), x1sq), FieldAdd(r.x, p1.x)), p1.y), c);
    return r;
  }
  // Equal x with different y leaves no finite slope; FieldInvert would return zero here.
  if (FieldIsZero(sx)) return {};  // P2 = -P1
  const FieldElement slope = FieldMultiply(sy, FieldInvert(sx));
  r.x = FieldAdd(FieldAdd(FieldSquare(slope), p1.x), p2.x);
  r.y = FieldAdd(FieldAdd(FieldMultiply(slope, FieldAdd(p1.x, r.x)), p1.y), c);
  return r;
}

namespace {

inline bool ScalarBit(const uint8_t* s, int k) { return (s[k / 8] >> (k % 8)) & 1; }

}  // namespace

CurvePoint ScalarMultiply(const CurvePoint& base, const uint8_t* scalar) {
  int high = -1;
  for (int k = kFieldBits - 1; k >= 0; --k) {
    if (ScalarBit(scalar, k)) {
      high = k;
      break;
    }
  }
  if (high < 0) return {};
  CurvePoint r = base, q = base;
  // Tracks whether r holds a partial sum yet, since (0, 0) cannot serve as a neutral start for
  // AddPoints. For scalar 6 (bits 1 and 2), r becomes 2G at k = 1, then 2G + 4G at k = 2.
  bool valid = ScalarBit(scalar, 0);
  for (int k = 1; k <= high; ++k) {
    q = AddPoints(q, q);
    if (!ScalarBit(scalar, k)) continue;
    if (valid) {
      r = AddPoints(r, q);
    } else {
      r = q;
      valid = true;
    }
  }
  return r;
}

bool IsExcludedScalar(const uint8_t* scalar) {
  const FieldElement v = FieldFromBytes(scalar);
  for (const auto& e : kExcludedScalars) {
    if (FieldFromBytes(e) == v) return true;
  }
  return false;
}

void PrepareScalar(uint8_t* scalar) {
  scalar[kScalarBytes - 1] &= 0x03;
  for (;;) {
    bool zero = true;
    for (std::size_t i = 0; i < kScalarBytes; ++i) zero &= scalar[i] == 0;
    if (!zero && !IsExcludedScalar(scalar)) return;
    // Little-endian increment: the carry moves on only when a byte wraps, so FF 00 becomes 00 01.
    // From 2^178 - 1 the mask below yields zero, which the next pass steps to 1.
    for (std::size_t i = 0; i < kScalarBytes; ++i) {
      if (++scalar[i] != 0) break;
    }
    scalar[kScalarBytes - 1] &= 0x03;
  }
}

void PointToBytes(const CurvePoint& p, uint8_t* out) {
  FieldToBytes(p.x, out);
  FieldToBytes(p.y, out + kFieldBytes);
}

}  // namespace zk::kv
