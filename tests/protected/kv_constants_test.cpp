// The committed constants: reproduced by the derivation, and holding the properties the
// cipher and curve rely on. Also SHA-256, which the derivation is built on.
#include "protected/kv_constants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "protected/kv_constants_gen.h"
#include "protected/sha256.h"

namespace zk::kv {
namespace {

// Hex turns a digest into text that can be compared with published vectors, and the SHA-256 test
// uses it for both one-shot and piecewise hashing. The second test runs the generator once,
// compares the result with the compiled-in arrays, then formats the same result and compares it
// with the text on disk. The last test reads only the compiled-in arrays, so it still catches bad
// values when the generator and the committed file agree with each other.
std::string Hex(const Sha256Digest& d) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    // High nibble first, so 0x0A gives "0a" and a digest always gives two characters per byte.
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

TEST(Sha256Test, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // Lengths 0, 3, 56, 112 and 1,000,000. At 56 bytes the padding (one marker byte and an 8-byte
  // length) no longer fits the 64-byte block and spills into a second one.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Sha256Of(c.message)), c.digest) << c.message.size();
    // The same message fed in uneven pieces.
    Sha256 h;
    // The steps run 1, 4, 13, 40, 24, 73 and stay within 1 to 97, so the loop always advances. The
    // fifth piece covers bytes 58 to 81 and so crosses a 64-byte block boundary. An empty message
    // makes no Update call at all.
    for (std::size_t pos = 0, step = 1; pos < c.message.size(); pos += step, step = step * 3 % 97 + 1) {
      h.Update(c.message.data() + pos, std::min(step, c.message.size() - pos));
    }
    EXPECT_EQ(Hex(h.Finish()), c.digest) << "pieces " << c.message.size();
  }
}

TEST(KvConstantsTest, CommittedFileIsWhatTheGeneratorDerives) {
  const KvConstants k = GenerateKvConstants();
  EXPECT_EQ(std::memcmp(k.c.data(), kCurveC, kFieldBytes), 0);
  EXPECT_EQ(std::memcmp(k.c_inv.data(), kCurveCInverse, kFieldBytes), 0);
  EXPECT_EQ(std::memcmp(k.c_inv2.data(), kCurveCInverse2, kFieldBytes), 0);
  EXPECT_EQ(std::memcmp(k.gx.data(), kBasePointX, kFieldBytes), 0);
  EXPECT_EQ(std::memcmp(k.gy.data(), kBasePointY, kFieldBytes), 0);
  for (std::size_t i = 0; i < kExcludedScalarCount; ++i) {
    EXPECT_EQ(std::memcmp(k.excluded[i].data(), kExcludedScalars[i], kFieldBytes), 0) << i;
  }
  for (std::size_t i = 0; i < kSubstitutionTableCount; ++i) {
    EXPECT_EQ(std::memcmp(k.substitution[i].data(), kSubstitutionTables[i], 256), 0) << i;
  }
  EXPECT_EQ(k.header_fill, kHeaderFillDefault);
  EXPECT_EQ(k.seed_constant, kRandomSeedConstant);

  // And the file's text, byte for byte, so a hand edit shows up.
  // The source tree: from ZK_TEST_DATA (tests/data) under ctest, else from this file's path.
  const char* data = std::getenv("ZK_TEST_DATA");
  // ZK_TEST_DATA must have no trailing slash, or parent_path would climb one level too few.
  const std::filesystem::path root =
      data ? std::filesystem::path(data).parent_path().parent_path()
           : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  const auto path = root / "src/protected/kv_constants.inc";
  // Binary mode keeps line endings as they are on disk, which the byte-for-byte comparison needs.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), FormatKvConstants(k));
}

TEST(KvConstantsTest, TablesAndScalarsHaveTheirProperties) {
  for (std::size_t i = 0; i < kSubstitutionTableCount; ++i) {
    // The set drops repeats, so its size is the number of distinct bytes among the 256 entries.
    const std::set<uint8_t> values(kSubstitutionTables[i], kSubstitutionTables[i] + 256);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kSubstitutionDistinct)) << "table " << i;
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(std::memcmp(kSubstitutionTables[i], kSubstitutionTables[j], 256), 0) << i << " vs " << j;
    }
  }
  std::set<std::string> seen;
  for (const auto& e : kExcludedScalars) {
    // Only the two low bits of byte 22 may be set: 0x03 passes, 0x04 fails.
    EXPECT_EQ(e[22] & 0xFC, 0);
    // insert reports false for a scalar already seen. Building the string from a pointer range
    // keeps zero bytes, which a C string would cut at.
    EXPECT_TRUE(seen.insert(std::string(e, e + kFieldBytes)).second);
    EXPECT_FALSE(FieldIsZero(FieldFromBytes(e)));
  }
  EXPECT_NE(kHeaderFillDefault, 0x00);
  EXPECT_NE(kHeaderFillDefault, 0xFF);
}

}  // namespace
}  // namespace zk::kv
