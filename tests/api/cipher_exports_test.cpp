// The buffer and block exports through the public header: lengths, round trips, every
// result and which blocks exist (and whether locked) after each failure.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "zark/zark.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A span over a string literal (no temporary whose storage could vanish).
ZkPasswordSpan Span(const char* s) {
  // The length leaves out the closing NUL, so "" gives a span of length 0 with a valid pointer, as
  // the empty-password cases need.
  return ZkPasswordSpan{reinterpret_cast<const uint8_t*>(s), static_cast<int32_t>(std::strlen(s))};
}

// Whether a block carries at least one lock (a lock/unlock pair tells without changing it).
bool IsLocked(ZkGlobal h) {
  ZkGlobalLock(h);
  // An unlocked block goes from 0 to 1 and back to 0; one locked once goes to 2 and back to 1, and
  // the unlock then returns 1 for still locked.
  return ZkGlobalUnlock(h) == 1;
}

// Copies the bytes out and leaves the lock count as it was, so a later IsLocked still sees the
// state the export returned. The length must lie within the block.
Bytes Contents(ZkGlobal h, int32_t length) {
  const auto* p = static_cast<const uint8_t*>(ZkGlobalLock(h));
  Bytes b(p, p + length);
  ZkGlobalUnlock(h);
  return b;
}

// What one export call left behind. The bytes are a copy and outlive the block, which the test
// must free itself.
struct Result {
  int32_t rc;
  ZkGlobal block;
  int32_t length;
  Bytes bytes;
};

using BuffFn = int32_t (*)(const ZkPasswordSpan*, const uint8_t*, ZkGlobal*, int32_t*, int32_t);
using BlockFn = int32_t (*)(const ZkAesContext*, const uint8_t*, ZkGlobal*, int32_t*);

// Calls an export, keeps the block (the caller frees it) and copies its bytes.
Result Buff(BuffFn fn, const char* pw, const Bytes& in, int32_t compress) {
  ZkPasswordSpan span = Span(pw);
  // The block starts as a non-null dummy, so a null seen afterwards was written by the export. The
  // length goes in as the input size and comes back as the output size.
  Result r{0, reinterpret_cast<ZkGlobal>(0x1), static_cast<int32_t>(in.size()), {}};
  r.rc = fn(&span, in.data(), &r.block, &r.length, compress);
  // The copy does not depend on the result code, because some failures also return a block.
  if (r.block && r.length >= 0) r.bytes = Contents(r.block, r.length);
  return r;
}

// The same for the block exports, which take a prepared context in place of a password; the
// context must match the direction of fn.
Result Block(BlockFn fn, const ZkAesContext& ctx, const Bytes& in) {
  Result r{0, reinterpret_cast<ZkGlobal>(0x1), static_cast<int32_t>(in.size()), {}};
  r.rc = fn(&ctx, in.data(), &r.block, &r.length);
  if (r.block && r.length >= 0) r.bytes = Contents(r.block, r.length);
  return r;
}

Bytes OpenSslEcb(const uint8_t key[32], const Bytes& in) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, key, nullptr);
  // Without padding the input must be a multiple of 16 bytes, and the output has the same size.
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(c, out.data() + n, &m);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

TEST(BuffExports, PlainRoundTripAndLengths) {
  // Output is rounded up to whole 16-byte blocks, plus one closing byte when the input did not
  // fill the last block: 5 gives 16 + 1 = 17, 16 stays 16, and 17 gives 32 + 1 = 33. One byte
  // encrypts to 17 but is too short to be accepted back, hence the -1.
  struct Case {
    std::size_t n;
    int32_t encLength;
    int32_t decRc;
  } cases[] = {{5, 17, 0}, {16, 16, 0}, {17, 33, 0}, {2, 17, 0}, {1, 17, -1}, {40960, 40960, 0}};
  for (const auto& c : cases) {
    for (int32_t flag : {0, 2, -1}) {  // only 1 means compress
      SCOPED_TRACE(testing::Message() << c.n << " flag " << flag);
      const Bytes in = zk::test::RandomBytes(c.n, static_cast<uint32_t>(c.n));
      Result e = Buff(cfBuffEncrypt, "secret", in, flag);
      ASSERT_EQ(e.rc, 0);
      ASSERT_NE(e.block, nullptr);
      EXPECT_EQ(e.length, c.encLength);
      // The block is larger than the reported length, so the length and not the block size tells
      // how many bytes count.
      EXPECT_GE(ZkGlobalSize(e.block), c.n + 32);
      EXPECT_FALSE(IsLocked(e.block));
      // The closing byte holds the number of fill bytes: 11 for an input of 5, 15 for 17.
      // Whole-block inputs have no such byte.
      if (c.n % 16) {
        EXPECT_EQ(e.bytes.back(), 16 - c.n % 16);
      }

      Result d = Buff(cfBuffDecrypt, "secret", e.bytes, flag);
      EXPECT_EQ(d.rc, c.decRc);
      ASSERT_NE(d.block, nullptr) << "the decryption block exists after success and after -1";
      // The caller has to undo this lock; encryption returned its block unlocked.
      EXPECT_TRUE(IsLocked(d.block)) << "returned locked once";
      if (c.decRc == 0) {
        EXPECT_EQ(d.bytes, in);
      }
      ZkGlobalFree(e.block);
      ZkGlobalFree(d.block);
    }
  }
}

TEST(BuffExports, CompressedRoundTrip) {
  // One byte survives the round trip here, unlike in the uncompressed case.
  for (std::size_t n : {1u, 2u, 100u, 40960u}) {
    SCOPED_TRACE(n);
    Bytes in(n);
    // The pattern repeats every 9 bytes, so the longest input must shrink to under 2000 bytes; the
    // shorter ones carry no size check.
    for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>("abcabcabd"[i % 9]);
    Result e = Buff(cfBuffEncrypt, "pw", in, 1);
    ASSERT_EQ(e.rc, 0);
    EXPECT_FALSE(IsLocked(e.block));
    if (n == 40960) {
      EXPECT_LT(e.length, 2000);
    }
    Result d = Buff(cfBuffDecrypt, "pw", e.bytes, 1);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.bytes, in);
    EXPECT_FALSE(IsLocked(d.block)) << "the unpacked block comes back unlocked";
    EXPECT_GE(ZkGlobalSize(d.block), n + 32);
    ZkGlobalFree(e.block);
    ZkGlobalFree(d.block);
  }
}

TEST(BuffExports, IncompressibleMegabytesFitTheBlock) {
  // 5 MiB of random data does not compress, so the output outgrows the input, as the check on the
  // length confirms. That makes the next check count: the block must be sized for the growth, not
  // just for the input.
  const Bytes in = zk::test::RandomBytes(5 << 20, 9);
  Result e = Buff(cfBuffEncrypt, "pw", in, 1);
  ASSERT_EQ(e.rc, 0);
  EXPECT_GT(static_cast<std::size_t>(e.length), in.size());
  EXPECT_GE(ZkGlobalSize(e.block), static_cast<std::size_t>(e.length));
  Result d = Buff(cfBuffDecrypt, "pw", e.bytes, 1);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.bytes, in);
  ZkGlobalFree(e.block);
  ZkGlobalFree(d.block);
}

TEST(BuffExports, DeterministicElectronicCodebook) {
  // Two identical 16-byte blocks: with no chaining between them, both halves of the ciphertext
  // must be equal, and with no salt a second call must give the same bytes.
  const Bytes in(32, 'A');
  Result a = Buff(cfBuffEncrypt, "same", in, 0), b = Buff(cfBuffEncrypt, "same", in, 0);
  EXPECT_EQ(a.bytes, b.bytes);
  ASSERT_EQ(a.length, 32);
  EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + 16, a.bytes.begin() + 16));
  // Independent: OpenSSL ECB under the exported key derivation.
  uint8_t key[32];
  ZkPasswordSpan span = Span("same");
  ASSERT_EQ(ZkDeriveKey(&span, key), 0);
  // 32 bytes fill two blocks exactly, so there is no closing byte and the whole output can be
  // compared.
  EXPECT_EQ(a.bytes, OpenSslEcb(key, in));
  ZkGlobalFree(a.block);
  ZkGlobalFree(b.block);
}

TEST(BuffExports, WrongPasswordAndEmptyPassword) {
  Bytes in(1000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i % 7);
  Result e = Buff(cfBuffEncrypt, "right", in, 1);
  ASSERT_EQ(e.rc, 0);
  // The wrong key yields bytes that do not unpack. There is no block to free afterwards, in
  // contrast to the failures below.
  Result d = Buff(cfBuffDecrypt, "wrong", e.bytes, 1);
  EXPECT_EQ(d.rc, -1);
  EXPECT_EQ(d.block, nullptr) << "with compression a failed decryption leaves no block";
  ZkGlobalFree(e.block);

  // No key from an empty password: the block exists and belongs to the caller.
  Result ee = Buff(cfBuffEncrypt, "", in, 0);
  EXPECT_EQ(ee.rc, -1);
  EXPECT_NE(ee.block, nullptr);
  EXPECT_FALSE(IsLocked(ee.block));
  ZkGlobalFree(ee.block);
  // The input is two whole blocks, a valid length, so the failure comes from the empty password.
  Result de = Buff(cfBuffDecrypt, "", Bytes(32, 1), 0);
  EXPECT_EQ(de.rc, -1);
  EXPECT_NE(de.block, nullptr);
  ZkGlobalFree(de.block);

  // A bad pad count without compression: -1, the locked block stays.
  Bytes bad(33, 0);
  // The fill count runs from 1 to 15, since a full last block gets no closing byte; 16 is the
  // first value out of range.
  bad[32] = 16;
  Result dp = Buff(cfBuffDecrypt, "right", bad, 0);
  EXPECT_EQ(dp.rc, -1);
  ASSERT_NE(dp.block, nullptr);
  EXPECT_TRUE(IsLocked(dp.block));
  ZkGlobalFree(dp.block);
  // ... and with compression a too short plaintext also keeps its block.
  Result dc = Buff(cfBuffDecrypt, "right", bad, 1);
  EXPECT_EQ(dc.rc, -1);
  EXPECT_NE(dc.block, nullptr);
  ZkGlobalFree(dc.block);
}

TEST(BlockExports, MatchBuffExportsAndOpenSsl) {
  uint8_t key[32];
  ZkPasswordSpan span = Span("host key");
  // The contexts are built from the key that cfBuffEncrypt derives from the same password, which
  // is what lets the outputs be compared below.
  ASSERT_EQ(ZkDeriveKey(&span, key), 0);
  ZkAesContext enc{}, dec{};
  ASSERT_EQ(ZkAesSetupEncrypt(key, &enc), 0);
  ASSERT_EQ(ZkAesSetupDecrypt(key, &dec), 0);
  // This is the round byte that DecodeFailuresKeepTheBlock spoils to make encryption fail.
  EXPECT_EQ(enc.bytes[240], 224);
  for (std::size_t n : {2u, 5u, 16u, 31u, 4096u}) {
    SCOPED_TRACE(n);
    const Bytes in = zk::test::RandomBytes(n, static_cast<uint32_t>(n) + 3);
    // Both pairs run the same checks with the same contexts, so their output must be identical.
    const std::pair<BlockFn, BlockFn> variants[] = {{BlockEncode, BlockDecode}, {BlockEncodeA, BlockDecodeA}};
    for (auto [encode, decode] : variants) {
      Result e = Block(encode, enc, in);
      ASSERT_EQ(e.rc, 0);
      EXPECT_GE(ZkGlobalSize(e.block), n + 32);
      EXPECT_FALSE(IsLocked(e.block));
      Result viaBuff = Buff(cfBuffEncrypt, "host key", in, 0);
      EXPECT_EQ(e.bytes, viaBuff.bytes);
      Bytes filled = in;
      // Rounds up to whole blocks with zeros, 5 to 16 and 31 to 32, which fixes zero as the fill
      // value. Only that many bytes are compared, because OpenSSL adds no closing byte.
      filled.resize((n + 15) / 16 * 16, 0);
      EXPECT_EQ(Bytes(e.bytes.begin(), e.bytes.begin() + static_cast<long>(filled.size())),
                OpenSslEcb(key, filled));
      Result d = Block(decode, dec, e.bytes);
      ASSERT_EQ(d.rc, 0);
      EXPECT_EQ(d.bytes, in);
      // Unlike cfBuffDecrypt without compression, the block exports return the decrypted block
      // unlocked.
      EXPECT_FALSE(IsLocked(d.block));
      ZkGlobalFree(e.block);
      ZkGlobalFree(d.block);
      ZkGlobalFree(viaBuff.block);
    }
  }
}

TEST(BlockExports, DecodeFailuresKeepTheBlock) {
  uint8_t key[32] = {1, 2, 3};
  ZkAesContext dec{};
  ZkAesSetupDecrypt(key, &dec);
  Bytes badPad(17, 0);
  // Far above the largest fill count of 15.
  badPad[16] = 200;
  Bytes oneByte(17, 0);
  // One block less 15 fill bytes leaves 16 - 15 = 1 byte.
  oneByte[16] = 15;  // 1-byte plaintext: too short
  struct Case {
    const char* what;
    Bytes in;
  } cases[] = {{"empty input", {}}, {"bad pad count", badPad}, {"one byte", oneByte}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (BlockFn fn : {BlockDecode, BlockDecodeA}) {
      Result d = Block(fn, dec, c.in);
      EXPECT_EQ(d.rc, -1);
      // A block comes back even for empty input, so the caller has to free it after -1 as well.
      ASSERT_NE(d.block, nullptr);
      EXPECT_GE(ZkGlobalSize(d.block), c.in.size() + 32);
      ZkGlobalFree(d.block);
    }
  }
  // A context with a bad round byte cannot encrypt: -1 rather than zeros as a success.
  ZkAesContext bad{};
  // The context is set up properly first, so the round byte is the only thing wrong with it.
  ZkAesSetupEncrypt(key, &bad);
  bad.bytes[240] = 7;
  Result e = Block(BlockEncode, bad, Bytes(20, 1));
  EXPECT_EQ(e.rc, -1);
  // The length must drop from 20 to 0, so that nothing in the block is taken for ciphertext.
  EXPECT_EQ(e.length, 0);
  ZkGlobalFree(e.block);
}

TEST(CipherExports, NullAndNegativeArgumentsGiveMinusOne) {
  const Bytes in(16, 0);
  ZkPasswordSpan span = Span("pw");
  ZkPasswordSpan badSpan{nullptr, -4};
  ZkAesContext ctx{};
  uint8_t key[32] = {};
  ZkAesSetupEncrypt(key, &ctx);
  // 16 is a valid length for the input, so each -1 in that round comes from the one bad argument.
  // The round with -1 has good arguments otherwise and tests the length alone.
  for (int32_t length : {16, -1}) {
    for (BuffFn fn : {cfBuffEncrypt, cfBuffDecrypt}) {
      // Starting from a non-null dummy shows that the export clears the block pointer even when it
      // rejects the arguments.
      ZkGlobal out = reinterpret_cast<ZkGlobal>(0x1);
      int32_t len = length;
      if (length < 0) {
        EXPECT_EQ(fn(&span, in.data(), &out, &len, 0), -1);
        EXPECT_EQ(out, nullptr);
        continue;
      }
      EXPECT_EQ(fn(nullptr, in.data(), &out, &len, 0), -1);
      EXPECT_EQ(out, nullptr);
      // This span is not null itself, but holds a null pointer and a negative length.
      EXPECT_EQ(fn(&badSpan, in.data(), &out, &len, 0), -1);
      EXPECT_EQ(fn(&span, nullptr, &out, &len, 1), -1);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(fn(&span, in.data(), nullptr, &len, 0), -1);
      EXPECT_EQ(fn(&span, in.data(), &out, nullptr, 0), -1);
    }
    for (BlockFn fn : {BlockEncode, BlockDecode, BlockEncodeA, BlockDecodeA}) {
      ZkGlobal out = reinterpret_cast<ZkGlobal>(0x1);
      int32_t len = length;
      if (length < 0) {
        EXPECT_EQ(fn(&ctx, in.data(), &out, &len), -1);
        EXPECT_EQ(out, nullptr);
        continue;
      }
      EXPECT_EQ(fn(nullptr, in.data(), &out, &len), -1);
      EXPECT_EQ(fn(&ctx, nullptr, &out, &len), -1);
      EXPECT_EQ(fn(&ctx, in.data(), nullptr, &len), -1);
      EXPECT_EQ(fn(&ctx, in.data(), &out, nullptr), -1);
      EXPECT_EQ(out, nullptr);
    }
  }
  // A null input is fine with a length of 0.
  ZkGlobal out = nullptr;
  int32_t zero = 0;
  // Encrypting nothing succeeds with length 0, whereas decoding an empty input fails with -1.
  EXPECT_EQ(BlockEncode(&ctx, nullptr, &out, &zero), 0);
  EXPECT_EQ(zero, 0);
  ZkGlobalFree(out);

  // The key and context helpers report bad arguments with the same -1 as the exports.
  EXPECT_EQ(ZkAesSetupEncrypt(nullptr, &ctx), -1);
  EXPECT_EQ(ZkAesSetupDecrypt(key, nullptr), -1);
  EXPECT_EQ(ZkDeriveKey(nullptr, key), -1);
  EXPECT_EQ(ZkDeriveKey(&span, nullptr), -1);
  EXPECT_EQ(ZkDeriveKey(&badSpan, key), -1);
  EXPECT_EQ(cipherInit(nullptr, 1, nullptr), -1);
  uint8_t record[17];
  // The low byte of 0x0101 is 1, and the call is accepted as 1 and stores 1 in the record.
  EXPECT_EQ(cipherInit(record, 0x0101, nullptr), 1);
  EXPECT_EQ(record[0], 1);
  // An unsupported value gives -4, which keeps it apart from the -1 for a null record.
  EXPECT_EQ(cipherInit(record, 4, nullptr), -4);
}

}  // namespace
