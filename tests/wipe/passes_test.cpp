// The pass writer: every method's passes over the same bytes, each handed to the device before
// the next, the skipping of methods 1 and 2 on a ten-cluster file, and the pattern buffers'
// lifetime.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "wipe/wipe.h"

namespace zk::wipe {
namespace {

// A file held in memory: writes land at the position, skips move it.
class MemoryTarget : public PassTarget {
 public:
  explicit MemoryTarget(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  bool Write(const uint8_t* data, std::size_t n) override {
    if (pos + n > bytes.size()) return false;
    std::copy(data, data + n, bytes.begin() + static_cast<std::ptrdiff_t>(pos));
    // A new pass starts at every move back to where the first pass started.
    if (passes.empty() || pos == start) {
      if (passes.empty() || lastWasBack) passes.push_back(data[0]);
    }
    lastWasBack = false;
    pos += n;
    return true;
  }
  bool Skip(int64_t d) override {
    if (d < 0 && static_cast<uint64_t>(-d) > pos) return false;
    pos = static_cast<std::size_t>(static_cast<int64_t>(pos) + d);
    lastWasBack = d < 0;
    return true;
  }
  bool Sync() override {
    syncs.push_back(passes.size());
    return true;
  }
  std::vector<uint8_t> bytes;
  std::size_t pos = 0, start = 0;
  std::vector<uint8_t> passes;     // the first byte of each pass
  std::vector<std::size_t> syncs;  // passes begun when each sync came
  bool lastWasBack = false;
};

class PassesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetWipeMethod(kDefaultWipeMethod);
    SetCurrentClusterSize(0);
    ReleasePatternBuffers();
  }
};

TEST_F(PassesTest, EveryMethodWritesItsPassesOverTheSameBytes) {
  static constexpr int R = -1;  // the random byte, the same in every random pass of one buffer set
  const std::map<int, std::vector<int>> want = {
      {1, {0}},
      {2, {0}},
      {3, {0}},
      {4, {R, 0}},
      {5, {0, 0xFF, 0, 0xFF}},
      {6, {R, R, 0}},
      {7, {0, 0xFF, R}},
      {8, {0, 0xFF, 0, 0xFF, 0, 0xFF, R}},
      {9,
       [] {
         std::vector<int> v(4, R);
         v.insert(v.end(), 27, 0xAA);
         v.insert(v.end(), 4, R);
         return v;
       }()},
      {10,
       [] {
         std::vector<int> v = {0, 0xFF, R, R, R, R, R};
         v.insert(v.end(), 27, 0xAA);
         v.insert(v.end(), 4, R);
         return v;
       }()},
  };
  SetCurrentClusterSize(0);  // nothing skipped
  for (const auto& [method, passes] : want) {
    ASSERT_TRUE(SetWipeMethod(method));
    // 200,000 bytes: several 64 KiB units per pass.
    MemoryTarget t(std::vector<uint8_t>(200000 + 7, 0x5C));
    t.pos = t.start = 3;
    ASSERT_TRUE(WritePasses(t, 200000)) << method;
    EXPECT_EQ(t.pos, 200003u) << "method " << method << " ends behind the range";
    EXPECT_EQ(static_cast<int>(t.passes.size()), WipePassCount(method)) << method;
    // Each pass reaches the device before the next one starts; the caller flushes the last.
    std::vector<std::size_t> wantSyncs;
    for (std::size_t k = 1; k < passes.size(); ++k) wantSyncs.push_back(k);
    EXPECT_EQ(t.syncs, wantSyncs) << "method " << method;
    ASSERT_EQ(t.passes.size(), passes.size()) << method;
    int randomByte = -2;
    for (std::size_t k = 0; k < passes.size(); ++k) {
      if (passes[k] == R) {
        if (randomByte == -2) randomByte = t.passes[k];
        EXPECT_EQ(t.passes[k], randomByte) << "method " << method << " pass " << k;
      } else {
        EXPECT_EQ(t.passes[k], passes[k]) << "method " << method << " pass " << k;
      }
    }
    // The last pass covers every byte of the range and nothing outside it.
    const uint8_t last = t.passes.back();
    EXPECT_EQ(t.bytes[2], 0x5C);
    EXPECT_EQ(t.bytes[200003], 0x5C);
    EXPECT_TRUE(std::all_of(t.bytes.begin() + 3, t.bytes.begin() + 200003, [&](uint8_t b) {
      return b == last;
    })) << method;
  }
}

// The in-place sequence of a file of ten clusters: its last byte, then the rest from the start.
TEST_F(PassesTest, SkippingMethodsOnTenClusters) {
  struct Case {
    int method;
    std::vector<int> written;  // clusters (1-based) overwritten whole, the 10th up to its last byte
  } cases[] = {{1, {1, 4, 7, 10}}, {2, {1, 3, 5, 7, 9}}, {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  for (uint32_t cluster : {512u, 4096u, 65536u}) {
    for (const Case& c : cases) {
      SetWipeMethod(c.method);
      SetCurrentClusterSize(cluster);
      const std::size_t size = 10 * cluster;
      MemoryTarget t(std::vector<uint8_t>(size, 0xAB));
      t.pos = size - 1;
      ASSERT_TRUE(WritePasses(t, 1));
      t.pos = 0;
      ASSERT_TRUE(WritePasses(t, static_cast<uint32_t>(size - 1)));
      EXPECT_EQ(t.bytes[size - 1], 0) << "the last byte is always written";
      for (int k = 1; k <= 10; ++k) {
        const bool w = std::find(c.written.begin(), c.written.end(), k) != c.written.end();
        const auto from = t.bytes.begin() + static_cast<std::ptrdiff_t>((k - 1) * cluster);
        const auto to = from + static_cast<std::ptrdiff_t>(k == 10 ? cluster - 1 : cluster);
        EXPECT_TRUE(std::all_of(from, to, [&](uint8_t b) { return b == (w ? 0 : 0xAB); }))
            << "method " << c.method << " cluster " << k << " of " << cluster << " bytes";
      }
    }
  }
}

TEST_F(PassesTest, PatternBuffersLiveUntilReleased) {
  ReleasePatternBuffers();
  EXPECT_FALSE(PatternBuffersExist());
  MemoryTarget t(std::vector<uint8_t>(10));
  ASSERT_TRUE(WritePasses(t, 10));
  EXPECT_TRUE(PatternBuffersExist());
  EXPECT_TRUE(WritePasses(t, 0));  // length 0 releases them
  EXPECT_FALSE(PatternBuffersExist());
  // A failing write is reported, with the buffers kept for the next call.
  MemoryTarget small(std::vector<uint8_t>(4));
  EXPECT_FALSE(WritePasses(small, 10));
  EXPECT_TRUE(PatternBuffersExist());
}

TEST_F(PassesTest, MethodSettingAndRange) {
  EXPECT_FALSE(SetWipeMethod(0));
  EXPECT_FALSE(SetWipeMethod(11));
  EXPECT_TRUE(SetWipeMethod(9));
  EXPECT_EQ(CurrentWipeMethod(), 9);
  EXPECT_EQ(WipePassCount(9), 35);
  EXPECT_EQ(WipePassCount(10), 38);
  EXPECT_EQ(WipePassCount(11), 0);
}

}  // namespace
}  // namespace zk::wipe
