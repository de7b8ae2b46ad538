// The curve y^2 + c y = x^3: constants, point addition, scalar multiplication against
// repeated addition and linearity, and scalar preparation.
#include "protected/curve.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "protected/kv_constants.h"
#include "support/scratch.h"

namespace zk::kv {
namespace {

using Scalar = std::array<uint8_t, kScalarBytes>;

Scalar Small(uint64_t v) {
  Scalar s{};
  for (int i = 0; i < 8; ++i) s[i] = static_cast<uint8_t>(v >> (8 * i));
  return s;
}

Scalar RandomScalar(uint32_t seed, int top_byte) {
  const std::vector<uint8_t> b = test::RandomBytes(kScalarBytes, seed);
  Scalar s;
  std::memcpy(s.data(), b.data(), kScalarBytes);
  s[22] = 0;
  s[21] &= static_cast<uint8_t>(top_byte);
  return s;
}

Scalar AddScalars(const Scalar& a, const Scalar& b) {
  Scalar r{};
  unsigned carry = 0;
  for (std::size_t i = 0; i < kScalarBytes; ++i) {
    const unsigned v = a[i] + b[i] + carry;
    r[i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  return r;
}

TEST(CurveTest, ConstantsAreConsistent) {
  const FieldElement c = CurveC();
  EXPECT_FALSE(FieldIsZero(c));
  EXPECT_EQ(FieldMultiply(c, CurveCInverse()), FieldOne());
  EXPECT_EQ(FieldMultiply(FieldMultiply(c, c), CurveCInverse2()), FieldOne());
  const CurvePoint g = BasePoint();
  EXPECT_TRUE(IsOnCurve(g));
  EXPECT_FALSE(FieldIsZero(g.x));
  EXPECT_FALSE(IsOnCurve({FieldAdd(g.x, FieldOne()), g.y}));
}

TEST(CurveTest, AddingANegativeGivesInfinity) {
  const CurvePoint g = BasePoint();
  const CurvePoint minus_g = NegatePoint(g);
  EXPECT_TRUE(IsOnCurve(minus_g));
  EXPECT_NE(minus_g, g);
  EXPECT_EQ(AddPoints(g, minus_g), CurvePoint{});
  const CurvePoint p = AddPoints(g, g);
  EXPECT_EQ(AddPoints(NegatePoint(p), p), CurvePoint{});
  EXPECT_EQ(AddPoints(CurvePoint{}, CurvePoint{}), CurvePoint{});
}

TEST(CurveTest, SmallScalarsMatchRepeatedAddition) {
  const CurvePoint g = BasePoint();
  EXPECT_EQ(ScalarMultiply(g, Small(1).data()), g);
  const CurvePoint doubled = AddPoints(g, g);
  EXPECT_TRUE(IsOnCurve(doubled));
  EXPECT_EQ(ScalarMultiply(g, Small(2).data()), doubled);
  // The doubling formula agrees with the chord formula through 3G: 2G + G = G + 2G, and
  // 2G + 2G = 4G = (3G) + G.
  const CurvePoint three = AddPoints(doubled, g);
  EXPECT_EQ(three, AddPoints(g, doubled));
  EXPECT_EQ(AddPoints(doubled, doubled), AddPoints(three, g));
  CurvePoint sum = g;
  for (uint64_t k = 2; k <= 40; ++k) {
    sum = AddPoints(sum, g);  // kG: a doubling for k = 2, the chord rule after that
    ASSERT_TRUE(IsOnCurve(sum)) << k;
    EXPECT_EQ(ScalarMultiply(g, Small(k).data()), sum) << "k=" << k;
  }
  EXPECT_EQ(ScalarMultiply(g, Small(0).data()), CurvePoint{});
}

TEST(CurveTest, ScalarMultiplyIsLinear) {
  const CurvePoint g = BasePoint();
  for (uint32_t seed = 0; seed < 4; ++seed) {
    const Scalar a = RandomScalar(2 * seed + 1, 0x3F), b = RandomScalar(2 * seed + 2, 0x3F);
    const CurvePoint pa = ScalarMultiply(g, a.data()), pb = ScalarMultiply(g, b.data());
    ASSERT_TRUE(IsOnCurve(pa));
    ASSERT_TRUE(IsOnCurve(pb));
    EXPECT_EQ(ScalarMultiply(g, AddScalars(a, b).data()), AddPoints(pa, pb)) << "seed " << seed;
    // (a)(bG) would need a group order; instead check a(G) from another base: a(2G) = (2a)G.
    EXPECT_EQ(ScalarMultiply(AddPoints(g, g), a.data()), ScalarMultiply(g, AddScalars(a, a).data()));
  }
  // Bits above 177 are ignored.
  Scalar s = Small(5);
  s[22] = 0xFC;
  EXPECT_EQ(ScalarMultiply(g, s.data()), ScalarMultiply(g, Small(5).data()));
}

TEST(CurveTest, PrepareScalarSkipsZeroAndExcludedValues) {
  struct Case {
    const char* name;
    Scalar in, out;
  };
  Scalar all_ones;
  all_ones.fill(0xFF);
  all_ones[22] = 0x03;  // 2^178 - 1, the largest scalar
  Scalar top_only{};
  top_only[22] = 0xFC;  // only bits that are cleared
  Scalar ordinary = Small(0x1234);
  ordinary[22] = 0xFE;  // top six bits set, bit 177 set
  Scalar ordinary_out = Small(0x1234);
  ordinary_out[22] = 0x02;
  std::vector<Case> cases = {
      {"zero", Small(0), Small(1)},
      {"one", Small(1), Small(1)},
      {"largest value", all_ones, all_ones},
      {"top bits only", top_only, Small(1)},
      {"ordinary value keeps its bits", ordinary, ordinary_out},
  };
  for (std::size_t i = 0; i < kExcludedScalarCount; ++i) {
    Scalar e, next;
    std::memcpy(e.data(), kExcludedScalars[i], kScalarBytes);
    next = AddScalars(e, Small(1));
    cases.push_back({"excluded", e, next});
  }
  for (const Case& c : cases) {
    Scalar s = c.in;
    PrepareScalar(s.data());
    EXPECT_EQ(s, c.out) << c.name;
    EXPECT_FALSE(IsExcludedScalar(s.data())) << c.name;
  }
}

}  // namespace
}  // namespace zk::kv
