// The parallel zlib-10 encoder: one stream whatever the thread count, readable by standard
// zlib (after the header patch) and by the engine's own decoder, handed out on a schedule that
// does not depend on the threads either.
#include "cipher/zlib10_parallel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "oracle.h"
#include "platform/cpus.h"
#include "support/environment.h"

namespace zk::cipher {
namespace {

using test::Bytes;
// Input sizes below are written as multiples of this, so cases fall on a block edge or one byte to
// either side whatever the block size is.
constexpr std::size_t kBlock = kZlib10BlockSize;

// Text-like bytes that compress, with long-range repeats so that the dictionary matters.
Bytes Compressible(std::size_t n, uint32_t seed = 7) {
  static const char words[] = "zark container entry volume chunk header stream piece block ";
  Bytes b(n);
  uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The position in words moves on by one every three bytes, and the top five bits of x add 0 to
    // 31 to it: at i = 6 with top bits 4, the index is 2 + 4 = 6. The - 1 keeps the terminating
    // NUL of words out of the data.
    b[i] = static_cast<uint8_t>(words[(i / 3 + (x >> 27)) % (sizeof words - 1)]);
  }
  return b;
}

Bytes Random(std::size_t n, uint32_t seed = 3) {
  Bytes b(n);
  // The seed must not be 0: the three xor-shift steps turn 0 into 0 again, and the result would be
  // all zero bytes.
  uint32_t x = seed;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

struct Encoded {
  Bytes stream;
  // These are running totals, not the size of each hand-out. What Finish emits is not recorded, so
  // the last entry can be below stream.size().
  std::vector<std::size_t> outAfterWrite;  // stream bytes handed out after each Write
  uint32_t crc = 0;
  std::size_t block = 0, lag = 0;
};

// Runs one whole encode at level 6. An empty input makes no Write call at all, so its complete
// stream has to come from Finish. Failures use EXPECT because ASSERT cannot be used in a function
// that returns a value.
Encoded Encode(const Bytes& in, unsigned threads, std::size_t piece, uint64_t maxLag = UINT64_MAX) {
  Encoded e;
  Zlib10ParallelEncoder enc(6, threads, maxLag);
  e.block = enc.blockSize();
  e.lag = enc.lagBlocks();
  ByteSink sink = [&](const uint8_t* d, std::size_t n) {
    e.stream.insert(e.stream.end(), d, d + n);
    return true;
  };
  for (std::size_t at = 0; at < in.size(); at += piece) {
    EXPECT_TRUE(enc.Write(in.data() + at, std::min(piece, in.size() - at), sink));
    e.outAfterWrite.push_back(e.stream.size());
  }
  EXPECT_TRUE(enc.Finish(sink));
  EXPECT_EQ(enc.TotalIn(), in.size());
  e.crc = enc.Crc32();
  return e;
}

// Takes its own copy, so callers keep the original stream. Only the two header bytes change; the
// Adler-32 trailer covers the uncompressed data and therefore stays valid.
Bytes AsStandardZlib(Bytes stream) {
  stream[0] = 0x78;
  stream[1] = static_cast<uint8_t>(stream[1] & 0xE0);
  // Makes the two header bytes, read as a big-endian number, a multiple of 31. For 7A 8C the
  // masked pair is 78 80 = 30848, which leaves 3, so the byte becomes 0x80 + 31 - 3 = 0x9C.
  stream[1] = static_cast<uint8_t>(stream[1] + 31 - (stream[0] * 256 + stream[1]) % 31);
  return stream;
}

// Standard zlib's inflate of the patched stream, or nothing when it refuses it.
std::optional<Bytes> StandardInflate(const Bytes& stream, std::size_t expected) {
  const Bytes standard = AsStandardZlib(stream);
  // The spare byte lets a stream that is one byte too long show up as a wrong size, and keeps the
  // buffer non-empty when nothing is expected.
  Bytes out(expected + 1);
  uLongf n = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &n, standard.data(), static_cast<uLong>(standard.size())) != Z_OK)
    return std::nullopt;
  out.resize(n);
  return out;
}

Bytes EngineDecode(const Bytes& stream) {
  Zlib10Decoder dec;
  Bytes out;
  std::size_t used = 0;
  EXPECT_EQ(dec.Write(
                stream.data(), stream.size(),
                [&](const uint8_t* d, std::size_t n) {
                  out.insert(out.end(), d, d + n);
                  return true;
                },
                &used),
            Zlib10Decoder::Status::kDone);
  // The decoder has to consume the stream to its last byte; a smaller count would mean that the
  // encoder wrote something after the end.
  EXPECT_EQ(used, stream.size());
  return out;
}

TEST(Zlib10Parallel, OneStreamAtEveryThreadCount) {
  struct Case {
    const char* label;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"one byte", Compressible(1)},
      {"one block less a byte", Compressible(kBlock - 1)},
      {"exactly one block", Compressible(kBlock)},
      {"one block and a byte", Compressible(kBlock + 1)},
      {"several blocks", Compressible(5 * kBlock + 777)},
      {"random, several blocks", Random(3 * kBlock + 5)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    // The single-threaded stream is the baseline. It alone is checked against zlib and the
    // decoder; the other runs need only equal it byte for byte.
    const Encoded one = Encode(tc.in, 1, 40960);
    // Two header bytes and four bytes of Adler-32 are present even for empty input.
    ASSERT_GE(one.stream.size(), 6u);
    EXPECT_EQ(one.stream[0], 0x7A);
    EXPECT_EQ(one.stream[1], 0x8C);
    auto inflated = StandardInflate(one.stream, tc.in.size());
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(*inflated, tc.in);
    EXPECT_EQ(EngineDecode(one.stream), tc.in);
    // The encoder's CRC-32 is over the input, not over the compressed stream.
    EXPECT_EQ(one.crc, static_cast<uint32_t>(crc32(0, tc.in.data(), static_cast<uInt>(tc.in.size()))));
    for (unsigned threads : {2u, 3u, 8u}) {
      for (std::size_t piece : {std::size_t{40960}, std::size_t{1} << 20, kBlock}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, pieces of " << piece);
        const Encoded e = Encode(tc.in, threads, piece);
        EXPECT_EQ(e.stream, one.stream);
        EXPECT_EQ(e.crc, one.crc);
      }
    }
  }
  // A stream of one block is a zlib stream, header apart: standard zlib reads it, checksum
  // included, and it is no bigger than zlib's own at the same level plus a percent.
  const Bytes small = Compressible(50000);
  Bytes standard(compressBound(50000));
  uLongf n = static_cast<uLongf>(standard.size());
  ASSERT_EQ(compress2(standard.data(), &n, small.data(), 50000, 6), Z_OK);
  const Bytes ours = AsStandardZlib(Encode(small, 4, 4096).stream);
  Bytes back(50000);
  uLongf backLen = static_cast<uLongf>(back.size());
  ASSERT_EQ(uncompress(back.data(), &backLen, ours.data(), static_cast<uLong>(ours.size())), Z_OK);
  EXPECT_EQ(backLen, 50000u);
  EXPECT_EQ(back, small);
  // Both sizes include header and trailer. The division rounds down, so 5050 bytes from zlib would
  // allow 50 more.
  EXPECT_LE(ours.size(), n + n / 100);
}

TEST(Zlib10Parallel, OutputIsHandedOutOnTheSameScheduleAtAnyThreadCount) {
  const Bytes in = Compressible(10 * kBlock + 100);
  struct Case {
    // The limit is in bytes and the lag in blocks. A lag of L holds back L + 1 blocks: 32768 is
    // met by two blocks of 16384, lag 1, and 4 * kBlock by four full blocks, lag 3.
    uint64_t maxLag;
    std::size_t block, lag;
  } cases[] = {{0, kZlib10MinBlockSize, 1},
               {32768, 16384, 1},
               {4 * kBlock, kBlock, 3},
               {UINT64_MAX, kBlock, kZlib10MaxLagBlocks}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << "lag " << tc.maxLag);
    const Encoded one = Encode(in, 1, 40960, tc.maxLag);
    EXPECT_EQ(one.block, tc.block);
    EXPECT_EQ(one.lag, tc.lag);
    // A limit of 0 cannot be met, so two blocks of the smallest size are the floor.
    EXPECT_LE((one.lag + 1) * one.block, std::max<uint64_t>(tc.maxLag, 2 * kZlib10MinBlockSize));
    auto inflated = StandardInflate(one.stream, in.size());
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(*inflated, in);
    // After the first Write that starts block lag + 1, block 0 has been handed out.
    const std::size_t write = (one.lag + 1) * one.block / 40960;
    // The first `write` calls bring at most (lag + 1) * block bytes, so block lag + 1 has not
    // begun and nothing may be out yet. With blocks of 16384 and lag 1, 32768 / 40960 is 0: the
    // very first Write already goes past that point and there is no earlier entry to check.
    if (write < one.outAfterWrite.size()) {
      if (write > 0) {
        EXPECT_EQ(one.outAfterWrite[write - 1], 0u);
      }
      EXPECT_GT(one.outAfterWrite[write], 0u);
    } else {
      EXPECT_EQ(one.outAfterWrite.back(), 0u);  // everything comes at Finish
    }
    for (unsigned threads : {5u}) {
      const Encoded e = Encode(in, threads, 40960, tc.maxLag);
      // Comparing the totals after each Write catches output that arrives early or late even when
      // the final stream is identical.
      EXPECT_EQ(e.outAfterWrite, one.outAfterWrite) << threads << " threads";
      EXPECT_EQ(e.stream, one.stream);
    }
  }
}

TEST(Zlib10Parallel, StaysCloseToOneDeflateStream) {
  const Bytes in = Compressible(16 * kBlock);
  Bytes single;
  Zlib10Encoder enc(6);
  ByteSink sink = [&](const uint8_t* d, std::size_t n) {
    single.insert(single.end(), d, d + n);
    return true;
  };
  ASSERT_TRUE(enc.Write(in.data(), in.size(), sink));
  ASSERT_TRUE(enc.Finish(sink));
  const Encoded par = Encode(in, 4, 40960);
  // The one percent is the allowance for cutting the input into 16 blocks instead of running one
  // deflate stream through it.
  EXPECT_LE(par.stream.size(), single.size() + single.size() / 100);
}

TEST(Zlib10Parallel, ARefusingSinkStopsTheEncoder) {
  const Bytes in = Compressible(6 * kBlock);
  for (unsigned threads : {1u, 4u}) {
    for (std::size_t refuseAt : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, refusing call " << refuseAt);
      std::size_t calls = 0;
      // Refuses exactly one call, counted from 0, and accepts every later one. The failures
      // expected after the loop must therefore come from the encoder remembering the refusal, not
      // from the sink refusing again.
      ByteSink sink = [&](const uint8_t*, std::size_t) { return calls++ != refuseAt; };
      Zlib10ParallelEncoder enc(6, threads, kBlock);
      bool ok = true;
      for (std::size_t at = 0; at < in.size() && ok; at += 40960)
        ok = enc.Write(in.data() + at, std::min<std::size_t>(40960, in.size() - at), sink);
      // If no Write has met the refusal, Finish must, so ok has to be false either way.
      if (ok) ok = enc.Finish(sink);
      EXPECT_FALSE(ok);
      EXPECT_FALSE(enc.Write(in.data(), 1, sink));
      EXPECT_FALSE(enc.Finish(sink));
    }
  }
}

TEST(Zlib10Parallel, ThreadCountComesFromTheThreadsSetting) {
  const char* saved = std::getenv("ZARK_THREADS");
  // The value is copied because the pointer from getenv may stop being valid once the variable is
  // changed below.
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  const unsigned cores = zk::platform::UsableProcessors();
  // Zero, negative and non-numeric values count as unset and give the processor count; both that
  // count and an explicit number are capped at 256.
  struct Case {
    const char* value;  // nullptr: unset
    unsigned expected;
  } cases[] = {{nullptr, std::min(cores, 256u)},
               {"3", 3},
               {"1", 1},
               {"0", std::min(cores, 256u)},
               {"-2", std::min(cores, 256u)},
               {"two", std::min(cores, 256u)},
               {"100000", 256}};
  for (const auto& tc : cases) {
    if (tc.value)
      zk::test::SetEnv("ZARK_THREADS", tc.value);
    else
      zk::test::UnsetEnv("ZARK_THREADS");
    EXPECT_EQ(Zlib10Threads(), tc.expected) << (tc.value ? tc.value : "unset");
    EXPECT_EQ(Zlib10ParallelEncoder(6).threads(), tc.expected);
  }
  // Puts the variable back for the other tests in this process. The loop uses only EXPECT, so a
  // mismatch cannot skip this step.
  if (keep)
    zk::test::SetEnv("ZARK_THREADS", keep->c_str());
  else
    zk::test::UnsetEnv("ZARK_THREADS");
}

}  // namespace
}  // namespace zk::cipher
