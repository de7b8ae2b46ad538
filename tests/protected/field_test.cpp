// GF(2^178) normal-basis arithmetic, checked against a slow reference that works with
// polynomials modulo x^179 - 1 (the Gauss-period view of the same basis) instead of the
// lambda table, and against the field axioms.
#include "protected/field.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>

#include "support/scratch.h"

namespace zk::kv {
namespace {

// Each seed gives the same element on every run. FieldFromBytes drops the bits above coefficient
// 177, so the result can be compared directly with computed elements.
FieldElement RandomElement(uint32_t seed) {
  const std::vector<uint8_t> b = test::RandomBytes(kFieldBytes, seed);
  return FieldFromBytes(b.data());
}

// Coefficient i is bit i % 64 of word i / 64: the last one, 177, is bit 49 of w[2].
bool Coefficient(const FieldElement& a, int i) { return (a.w[i / 64] >> (i % 64)) & 1; }

FieldElement Basis(int i) {
  FieldElement e;
  e.w[i / 64] = 1ULL << (i % 64);
  return e;
}

// Reference product: beta^(2^i) is x^(2^i mod 179) in GF(2)[x] / (x^179 - 1); multiply there
// by plain cyclic convolution, then reduce modulo 1 + x + ... + x^178 by replacing x^0 with
// the sum of all other powers.
FieldElement ReferenceMultiply(const FieldElement& a, const FieldElement& b) {
  int pow2[kFieldBits];
  // 2 generates the nonzero residues modulo 179, so pow2 runs through 1 to 178 once each (1, 2, 4,
  // ..., 128, 77, ...). No two coefficients share a power, and no input sets x^0.
  for (int i = 0, p = 1; i < kFieldBits; ++i, p = p * 2 % 179) pow2[i] = p;
  std::bitset<179> pa, pb, r;
  for (int i = 0; i < kFieldBits; ++i) {
    pa[pow2[i]] = Coefficient(a, i);
    pb[pow2[i]] = Coefficient(b, i);
  }
  for (int u = 0; u < 179; ++u) {
    if (!pa[u]) continue;
    for (int v = 0; v < 179; ++v) {
      // Flipping adds in GF(2), and exponents wrap because x^179 = 1. Powers 1 and 178 meet at
      // x^0, which no basis element stands for.
      if (pb[v]) r.flip((u + v) % 179);
    }
  }
  if (r[0]) {
    // Adding the all-ones polynomial, which is zero in the field, changes the form but not the
    // value: a lone x^0 becomes x + ... + x^178, the element one.
    r.flip();
    r[0] = false;
  }
  FieldElement out;
  for (int i = 0; i < kFieldBits; ++i) {
    if (r[pow2[i]]) out.w[i / 64] |= 1ULL << (i % 64);
  }
  return out;
}

TEST(FieldTest, BytesRoundTripAndTopBitsIgnored) {
  std::vector<uint8_t> b = test::RandomBytes(kFieldBytes, 7);
  // Byte 22 holds coefficients 176 and 177 in its two low bits. Setting all eight shows that 0x03
  // survives and the other six are dropped.
  b[22] = 0xFF;
  const FieldElement a = FieldFromBytes(b.data());
  uint8_t out[kFieldBytes];
  FieldToBytes(a, out);
  EXPECT_EQ(out[22], 0x03);
  EXPECT_EQ(std::memcmp(out, b.data(), 22), 0);
  EXPECT_EQ(a.w[2] >> 50, 0u);
  EXPECT_TRUE(Coefficient(a, 177));
}

TEST(FieldTest, SquaringIsRotationWithPeriod178) {
  FieldElement one = FieldOne();
  EXPECT_EQ(FieldSquare(one), one);
  // The top coefficient wraps to 0; the next two cases carry a bit across a word border.
  EXPECT_EQ(FieldSquare(Basis(177)), Basis(0));
  EXPECT_EQ(FieldSquare(Basis(63)), Basis(64));
  EXPECT_EQ(FieldSquare(Basis(127)), Basis(128));
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    const FieldElement a = RandomElement(seed);
    FieldElement s = a;
    for (int i = 0; i < kFieldBits; ++i) {
      s = FieldSquare(s);
      if (i + 1 < kFieldBits) {
        // Only an element of a proper subfield would return early, after 1, 2 or 89 squarings;
        // these seeds give none.
        EXPECT_NE(s, a) << "after " << i + 1 << " squarings";
      }
    }
    EXPECT_EQ(s, a);
    EXPECT_EQ(FieldSquare(a), FieldMultiply(a, a));
    // A rotation by 100 passes a whole 64-bit word, while 60 and 40 each stay below one.
    EXPECT_EQ(FieldRotateUp(a, 100), FieldRotateUp(FieldRotateUp(a, 60), 40));
  }
}

TEST(FieldTest, MultiplyMatchesPolynomialReference) {
  // Basis products cover every lambda entry, including the i = 89 case.
  for (int i = 0; i < kFieldBits; ++i) {
    // One factor can stay at Basis(0): squaring rotates both factors and the product alike, so any
    // other pair of basis elements is a rotation of one of these.
    EXPECT_EQ(FieldMultiply(Basis(0), Basis(i)), ReferenceMultiply(Basis(0), Basis(i))) << "i=" << i;
  }
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const FieldElement a = RandomElement(2 * seed + 100), b = RandomElement(2 * seed + 101);
    EXPECT_EQ(FieldMultiply(a, b), ReferenceMultiply(a, b)) << "seed " << seed;
  }
}

TEST(FieldTest, FieldAxioms) {
  const FieldElement one = FieldOne(), zero = FieldZero();
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const FieldElement a = RandomElement(3 * seed + 1000), b = RandomElement(3 * seed + 1001),
                       c = RandomElement(3 * seed + 1002);
    EXPECT_EQ(FieldMultiply(a, one), a);
    EXPECT_EQ(FieldMultiply(a, zero), zero);
    EXPECT_EQ(FieldMultiply(a, b), FieldMultiply(b, a));
    EXPECT_EQ(FieldMultiply(FieldMultiply(a, b), c), FieldMultiply(a, FieldMultiply(b, c)));
    EXPECT_EQ(FieldMultiply(a, FieldAdd(b, c)), FieldAdd(FieldMultiply(a, b), FieldMultiply(a, c)));
    // Frobenius: (ab)^2 = a^2 b^2.
    EXPECT_EQ(FieldSquare(FieldMultiply(a, b)), FieldMultiply(FieldSquare(a), FieldSquare(b)));
  }
}

TEST(FieldTest, InverseGivesOne) {
  EXPECT_EQ(FieldInvert(FieldOne()), FieldOne());
  // Zero has no inverse; the function must answer with zero.
  EXPECT_EQ(FieldInvert(FieldZero()), FieldZero());
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const FieldElement a = RandomElement(seed + 2000);
    ASSERT_FALSE(FieldIsZero(a));
    const FieldElement inv = FieldInvert(a);
    EXPECT_EQ(FieldMultiply(a, inv), FieldOne()) << "seed " << seed;
    EXPECT_EQ(FieldInvert(inv), a);
  }
  for (int i : {0, 1, 89, 177}) EXPECT_EQ(FieldMultiply(Basis(i), FieldInvert(Basis(i))), FieldOne());
}

TEST(FieldTest, QuadraticSolverAndTrace) {
  // Tr(a) = a + a^2 + ... + a^(2^177), computed the long way.
  for (uint32_t seed = 0; seed < 30; ++seed) {
    const FieldElement w = RandomElement(seed + 3000);
    FieldElement sum, s = w;
    // s runs through all 178 conjugates of w. Their sum is unchanged by squaring, so it can only
    // be zero or one.
    for (int i = 0; i < kFieldBits; ++i, s = FieldSquare(s)) sum = FieldAdd(sum, s);
    const int trace = FieldTrace(w);
    EXPECT_EQ(sum, trace ? FieldOne() : FieldZero());
    FieldElement z;
    // z^2 and z have the same trace, so z^2 + z = w has a solution only when the trace of w is
    // zero.
    ASSERT_EQ(FieldSolveQuadratic(w, &z), trace == 0);
    if (trace == 0) {
      EXPECT_EQ(FieldAdd(FieldMultiply(z, z), z), w);
      // If z is a solution, so is z + 1. One has every coefficient set, so the two differ in
      // coefficient 0, and requiring 0 there fixes which one is returned.
      EXPECT_FALSE(Coefficient(z, 0));
    }
  }
}

}  // namespace
}  // namespace zk::kv
