#include "protected/kv_constants_gen.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "protected/sha256.h"

namespace zk::kv {
namespace {

// An endless byte stream SHA-256(label || counter), counter = 0, 1, ... as 4 LE bytes.
class LabelStream {
 public:
  explicit LabelStream(std::string_view name) : label_(std::string(kConstantsLabel) + std::string(name)) {}

  uint8_t Next() {
    if (used_ == block_.size()) Refill();
    return block_[used_++];
  }
  // The next 23 bytes as a field element (the top six bits dropped).
  FieldElement NextElement() {
    uint8_t b[kFieldBytes];
    for (auto& x : b) x = Next();
    return FieldFromBytes(b);
  }
  // A uniform value in [0, bound), bound <= 256, by rejection.
  unsigned Below(unsigned bound) {
    const unsigned limit = 256 - 256 % bound;
    for (;;) {
      unsigned v = Next();
      if (v < limit) return v % bound;
    }
  }

 private:
  void Refill() {
    Sha256 h;
    h.Update(label_.data(), label_.size());
    const uint8_t ctr[4] = {static_cast<uint8_t>(counter_), static_cast<uint8_t>(counter_ >> 8),
                            static_cast<uint8_t>(counter_ >> 16), static_cast<uint8_t>(counter_ >> 24)};
    h.Update(ctr, 4);
    block_ = h.Finish();
    ++counter_;
    used_ = 0;
  }
  std::string label_;
  Sha256Digest block_{};
  std::size_t used_ = 32;
  uint32_t counter_ = 0;
};

std::array<uint8_t, kFieldBytes> Bytes(const FieldElement& e) {
  std::array<uint8_t, kFieldBytes> b;
  FieldToBytes(e, b.data());
  return b;
}

// v + 1 modulo 2^178.
FieldElement Successor(FieldElement v) {
  for (auto& w : v.w) {
    if (++w != 0) break;
  }
  v.w[2] &= (1ULL << 50) - 1;
  return v;
}

// c^((2^178 - 1) / 3) = 1 exactly for cubes. The exponent is sum of 4^j, j = 0 ... 88.
bool IsCube(const FieldElement& c) {
  FieldElement r = c;
  for (unsigned j = 1; j <= 88; ++j) r = FieldMultiply(r, FieldRotateUp(c, 2 * j));
  return r == FieldOne();
}

// A near-permutation: a shuffle of 0 ... 255, then entries whose value occurs once are
// overwritten with the value of another entry until kSubstitutionDistinct values are left.
std::array<uint8_t, 256> SubstitutionTable(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "substitution-%d", index);
  LabelStream s(name);
  std::array<uint8_t, 256> t;
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int i = 255; i > 0; --i) std::swap(t[i], t[s.Below(static_cast<unsigned>(i) + 1)]);
  int counts[256] = {};
  for (uint8_t v : t) ++counts[v];
  int distinct = 256;
  while (distinct > kSubstitutionDistinct) {
    const uint8_t a = s.Next(), b = s.Next();
    if (t[a] == t[b] || counts[t[a]] != 1) continue;
    --counts[t[a]];
    ++counts[t[b]];
    t[a] = t[b];
    --distinct;
  }
  return t;
}

}  // namespace

KvConstants GenerateKvConstants() {
  KvConstants k{};

  // c: the first non-zero element of the stream that is not a cube. For a cube c = u^3 the
  // curve is isomorphic (x = u^2 x', y = u^3 y') to y^2 + y = x^3, whose group here has
  // exponent only 2^89 + 1; a non-cube c avoids that curve.
  LabelStream cs("curve-c");
  FieldElement c;
  do c = cs.NextElement();
  while (FieldIsZero(c) || IsCube(c));
  const FieldElement c_inv = FieldInvert(c);
  const FieldElement c_inv2 = FieldSquare(c_inv);
  k.c = Bytes(c);
  k.c_inv = Bytes(c_inv);
  k.c_inv2 = Bytes(c_inv2);

  // G: the first x of the stream for which y^2 + c y = x^3 has a solution. With y = c z the
  // equation becomes z^2 + z = x^3 / c^2, solvable when that has trace 0; y takes the root
  // with coefficient 0 clear.
  LabelStream gs("base-point-x");
  for (;;) {
    const FieldElement x = gs.NextElement();
    if (FieldIsZero(x)) continue;
    const FieldElement w = FieldMultiply(FieldMultiply(FieldSquare(x), x), c_inv2);
    FieldElement z;
    if (!FieldSolveQuadratic(w, &z) || FieldIsZero(z)) continue;
    k.gx = Bytes(x);
    k.gy = Bytes(FieldMultiply(c, z));
    break;
  }

  // Excluded scalars: distinct non-zero 178-bit values, none of them 1 or 2 and none the
  // successor of another, so every excluded value moves on by exactly one step.
  LabelStream es("excluded-scalars");
  std::size_t n = 0;
  while (n < kExcludedScalarCount) {
    const FieldElement v = es.NextElement();
    const bool small = v.w[1] == 0 && v.w[2] == 0 && v.w[0] <= 2;
    bool clash = false;
    for (std::size_t i = 0; i < n; ++i) {
      const FieldElement u = FieldFromBytes(k.excluded[i].data());
      clash |= u == v || Successor(u) == v || Successor(v) == u;
    }
    if (small || clash) continue;
    k.excluded[n++] = Bytes(v);
  }

  for (std::size_t i = 0; i < kSubstitutionTableCount; ++i)
    k.substitution[i] = SubstitutionTable(static_cast<int>(i));

  // The header key's fill byte: the first stream byte that is neither 0x00 nor 0xFF.
  LabelStream hs("header-fill");
  do k.header_fill = hs.Next();
  while (k.header_fill == 0x00 || k.header_fill == 0xFF);

  LabelStream ss("random-seed");
  for (int i = 0; i < 4; ++i) k.seed_constant |= uint32_t{ss.Next()} << (8 * i);
  return k;
}

namespace {

// n bytes as "0x.., " literals, per_line to a line, each line after the first indented.
void AppendBytes(std::string& out, const uint8_t* p, std::size_t n, const char* indent,
                 std::size_t per_line) {
  char buf[8];
  for (std::size_t i = 0; i < n; ++i) {
    if (i % per_line == 0) {
      if (i != 0) out += '\n';
      out += indent;
    } else {
      out += ' ';
    }
    std::snprintf(buf, sizeof buf, "0x%02x,", p[i]);
    out += buf;
  }
}

void AppendElement(std::string& out, const char* name, const std::array<uint8_t, kFieldBytes>& v) {
  out += "inline constexpr uint8_t ";
  out += name;
  out += "[kFieldBytes] = {\n";
  AppendBytes(out, v.data(), v.size(), "    ", 12);
  out += "\n};\n";
}

}  // namespace

std::string FormatKvConstants(const KvConstants& k) {
  std::string out =
      "// Generated by tools/kv_constants from SHA-256 of the labels \"Zark protected-file constants "
      "v1/...\".\n"
      "// Do not edit: rebuild the tool and run `kv_constants > src/protected/kv_constants.inc`.\n"
      "// Included once, by protected/kv_constants.h, inside namespace zk::kv.\n\n";
  out += "// Curve y^2 + c y = x^3: c, c^(-1), c^(-2) and the base point G = (Gx, Gy).\n";
  AppendElement(out, "kCurveC", k.c);
  AppendElement(out, "kCurveCInverse", k.c_inv);
  AppendElement(out, "kCurveCInverse2", k.c_inv2);
  AppendElement(out, "kBasePointX", k.gx);
  AppendElement(out, "kBasePointY", k.gy);
  out += "\n// Scalars that are never used; PrepareScalar moves past them.\n";
  out += "inline constexpr uint8_t kExcludedScalars[kExcludedScalarCount][kFieldBytes] = {\n";
  for (const auto& e : k.excluded) {
    out += "    {";
    AppendBytes(out, e.data(), e.size(), "", kFieldBytes);
    out += "},\n";
  }
  out += "};\n\n// The substitution tables S0 ... S7 of the round function.\n";
  out += "inline constexpr uint8_t kSubstitutionTables[kSubstitutionTableCount][256] = {\n";
  for (const auto& t : k.substitution) {
    out += "    {\n";
    AppendBytes(out, t.data(), t.size(), "        ", 12);
    out += "\n    },\n";
  }
  char buf[16];
  out += "};\n\n// Default fill byte of the header key.\ninline constexpr uint8_t kHeaderFillDefault = ";
  std::snprintf(buf, sizeof buf, "0x%02x;\n", k.header_fill);
  out += buf;
  out +=
      "// Constant added to the random generator's clock seed.\ninline constexpr uint32_t "
      "kRandomSeedConstant = ";
  std::snprintf(buf, sizeof buf, "0x%08xu;\n", static_cast<unsigned>(k.seed_constant));
  out += buf;
  return out;
}

}  // namespace zk::kv
