// The jitter random generator: output length, variation between calls, and the register's
// output stage against a bit-by-bit model of the 136-bit shift register.
#include "protected/kv_random.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <vector>

#include "protected/kv_cipher.h"

namespace zk::kv {
namespace {

TEST(KvRandomTest, WritesExactlySixteenBytesPerUnit) {
  for (std::size_t a : {1u, 3u}) {
    std::vector<uint8_t> buf(16 * a + 32, 0xEE);
    ASSERT_TRUE(GatherRandom(buf.data() + 16, a));
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(buf[i], 0xEE);
    for (std::size_t i = 16 + 16 * a; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << i;
    // The two blocks of one unit differ (the register moves on between them).
    for (std::size_t u = 0; u < a; ++u) EXPECT_NE(std::memcmp(&buf[16 + 16 * u], &buf[24 + 16 * u], 8), 0);
  }
}

TEST(KvRandomTest, CallsDifferAndBitsAreBalanced) {
  constexpr int kCalls = 32;
  std::vector<std::vector<uint8_t>> outs;
  int ones = 0;
  for (int i = 0; i < kCalls; ++i) {
    std::vector<uint8_t> b(16);
    ASSERT_TRUE(GatherRandom(b.data(), 1));
    for (uint8_t x : b) ones += std::bitset<8>(x).count();
    for (const auto& o : outs) EXPECT_NE(o, b);
    outs.push_back(b);
  }
  // 4096 bits: the mean is 2048 with a standard deviation of 32.
  EXPECT_GT(ones, 2048 - 200);
  EXPECT_LT(ones, 2048 + 200);
}

// The register as one sequence of 136 bits: positions 0-63 are M, 64-127 L, 128-135 A. A
// clock moves every bit up one position and feeds M56 ^ A5 into position 0; the old A7 drops.
struct BitModel {
  std::bitset<136> bits;
  explicit BitModel(const RandomRegister& r) {
    for (int i = 0; i < 64; ++i) bits[i] = (r.m >> i) & 1;
    for (int i = 0; i < 64; ++i) bits[64 + i] = (r.l >> i) & 1;
    for (int i = 0; i < 8; ++i) bits[128 + i] = (r.a >> i) & 1;
  }
  void Clock() {
    const bool feed = bits[56] ^ bits[128 + 5];
    bits <<= 1;
    bits[0] = feed;
  }
  uint64_t Word(int from) const {
    uint64_t v = 0;
    for (int i = 0; i < 64; ++i) v |= uint64_t{bits[from + i]} << i;
    return v;
  }
  uint8_t A() const {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint8_t>(bits[128 + i] << i);
    return v;
  }
};

TEST(KvRandomTest, OutputStageMatchesBitModel) {
  struct Case {
    RandomRegister start;
    unsigned n;
  };
  for (const Case c : {Case{{0x21, 0x8000000000000001ULL, 0x0100000000000000ULL}, 0},
                       Case{{0xFF, 0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL}, 1},
                       Case{{0x00, 0, 1}, 4095}, Case{{0x5A, ~0ULL, 0x00FF00FF00FF00FFULL}, 300}}) {
    RandomRegister r = c.start;
    uint8_t out[32];
    EmitRandomBlocks(r, c.n, out, 4);

    BitModel model(c.start);
    unsigned n = c.n;
    for (int b = 0; b < 4; ++b) {
      for (unsigned i = 0; i < n; ++i) model.Clock();
      const uint64_t m = model.Word(0), l = model.Word(64);
      const uint64_t expect = RoundFunction(l, m, 0);
      uint64_t got = 0;
      for (int i = 0; i < 8; ++i) got |= uint64_t{out[8 * b + i]} << (8 * i);
      EXPECT_EQ(got, expect) << "n=" << c.n << " block " << b;
      n = (static_cast<uint32_t>(m) + model.A() + n) % 4096;
    }
    EXPECT_EQ(r.m, model.Word(0));
    EXPECT_EQ(r.l, model.Word(64));
    EXPECT_EQ(r.a, model.A());
  }
}

}  // namespace
}  // namespace zk::kv
