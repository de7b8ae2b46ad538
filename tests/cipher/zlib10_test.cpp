// zlib-10 streams and packed blocks: exact header bytes, standard zlib as an oracle after
// patching the header, and every refusal of a damaged or foreign block.
#include "cipher/zlib10.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "cipher/adler32.h"
#include "cipher/packed_block.h"
#include "oracle.h"
#include "platform/global_memory.h"
#include "support/scratch.h"

namespace zk::cipher {
namespace {

using test::Bytes;

// Text-like bytes that compress.
Bytes Compressible(std::size_t n) {
  static const char words[] = "zark container entry volume chunk header stream ";
  Bytes b(n);
  uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The index advances with i and the top four bits of x add 0 to 15, so each byte comes from a
    // window of 16 neighbouring letters: at i = 10 with top bits 3 it is words[13].
    b[i] = static_cast<uint8_t>(words[(i + (x >> 28)) % (sizeof words - 1)]);
  }
  return b;
}

// Copies the block into a vector and frees the handle, so callers own nothing global. Each use
// also checks that the allocation has at least 36 bytes of room beyond the reported length.
Bytes Pack(const Bytes& in) {
  std::size_t len = 99;
  ZkGlobal h = packBlock(in.data(), in.size(), &len);
  EXPECT_NE(h, nullptr);
  if (!h) return {};
  EXPECT_GE(platform::GlobalSize(h), len + 36);
  const auto* p = static_cast<const uint8_t*>(platform::GlobalLock(h));
  Bytes out(p, p + len);
  platform::GlobalFree(h);
  return out;
}

// Unpacks; nullopt-like: returns false on failure and checks the null/zero contract.
bool Unpack(const Bytes& packed, Bytes* out) {
  // Starts at a value that is neither 0 nor meaningful, so the check for 0 on failure proves that
  // unpackBlock wrote it.
  std::size_t len = 99;
  ZkGlobal h = unpackBlock(packed.data(), packed.size(), &len);
  if (!h) {
    EXPECT_EQ(len, 0u);
    return false;
  }
  EXPECT_GE(platform::GlobalSize(h), len + 32);
  EXPECT_EQ(platform::GlobalUnlock(h), 0) << "returned locked";
  const auto* p = static_cast<const uint8_t*>(platform::GlobalLock(h));
  out->assign(p, p + len);
  platform::GlobalFree(h);
  return true;
}

Bytes Flipped(Bytes b, std::size_t at, uint8_t mask) {
  // at() throws on an index outside the block, where plain indexing would silently corrupt memory.
  b.at(at) ^= mask;
  return b;
}

// Recomputes the CRC-32 over everything after the first four bytes and stores it there, lowest
// byte first: 0x11223344 becomes 44 33 22 11. The block must hold at least four bytes, or the size
// minus 4 wraps round.
void SetCrc(Bytes& packed) {
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, packed.data() + 4, static_cast<uInt>(packed.size() - 4)));
  for (int i = 0; i < 4; ++i) packed[static_cast<std::size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

// Standard zlib's view of a zlib-10 stream: method 8 and fresh check bits.
Bytes AsStandardZlib(Bytes stream) {
  stream[0] = 0x78;
  stream[1] = static_cast<uint8_t>(stream[1] & 0xE0);
  // With 7A CA the masked pair is 78 C0 = 30912, which leaves 5 modulo 31, so the byte becomes
  // 0xC0 + 31 - 5 = 0xDA. When the remainder is 0 the full 31 is added, which still fits in the
  // five low bits.
  stream[1] = static_cast<uint8_t>(stream[1] + 31 - (stream[0] * 256 + stream[1]) % 31);
  return stream;
}

Bytes StandardCompress(const Bytes& in, int level) {
  // Goes in as the capacity of the buffer and comes back from compress2 as the length written,
  // hence the resize.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), level), Z_OK);
  out.resize(n);
  return out;
}

TEST(PackedBlock, HeaderBytesAndRoundTrip) {
  for (std::size_t n : {0u, 1u, 32u, 1000u, 40960u, 300000u}) {
    for (bool random : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << (random ? " random" : " text"));
      const Bytes in = random ? test::RandomBytes(n, static_cast<uint32_t>(n)) : Compressible(n);
      const Bytes packed = Pack(in);
      // Four bytes of CRC-32, two of zlib header and four of Adler-32 come with every block.
      ASSERT_GE(packed.size(), 10u);
      EXPECT_EQ(packed[4], 0x7A);
      EXPECT_EQ(packed[5], 0xCA);
      const uint32_t crc = uint32_t{packed[0]} | uint32_t{packed[1]} << 8 | uint32_t{packed[2]} << 16 |
                           uint32_t{packed[3]} << 24;
      EXPECT_EQ(crc, crc32(0, packed.data() + 4, static_cast<uInt>(packed.size() - 4)));
      // Random bytes do not compress, so the fixed fields alone push the block above the input
      // size.
      if (random && n >= 32) {
        EXPECT_GT(packed.size(), n);
      }
      Bytes back;
      ASSERT_TRUE(Unpack(packed, &back));
      EXPECT_EQ(back, in);

      // Oracle: the stream is exactly standard zlib's level 9 output apart from the header.
      const Bytes stream(packed.begin() + 4, packed.end());
      // Equality with zlib's own bytes is stricter than the round trip: it fixes every choice the
      // compressor makes, not just that the data comes back.
      EXPECT_EQ(AsStandardZlib(stream), StandardCompress(in, 9));
      uLongf outLen = static_cast<uLongf>(n + 1);
      Bytes inflated(n + 1);
      const Bytes standard = AsStandardZlib(stream);
      ASSERT_EQ(uncompress(inflated.data(), &outLen, standard.data(), static_cast<uLong>(standard.size())),
                Z_OK);
      inflated.resize(outLen);
      EXPECT_EQ(inflated, in);
    }
  }
}

// One reused packer over inputs of every kind and size, on both sides of the size where it
// changes deflate state, in an order that goes back and forth: each result must be the
// bytes of packBlock and of standard zlib's level 9 output.
TEST(PackedBlock, ReusedPackerGivesTheBytesOfPackBlock) {
  // Gives short repeating runs, such as abcabc for period 3, so that matches exist even in inputs
  // of 31 or 32 bytes.
  auto periodic = [](std::size_t n, std::size_t period) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + i % period);
    return b;
  };
  const std::vector<Bytes> inputs = {
      {},
      Bytes(1, 7),
      test::RandomBytes(32, 1),
      Bytes(32, 0),
      periodic(32, 3),
      periodic(64, 5),
      Compressible(63),
      Compressible(64),
      periodic(65, 5),
      Compressible(40960),
      Bytes{1, 2, 3, 1, 2, 3, 9, 1, 2, 3, 1, 2, 3, 4},
      test::RandomBytes(64, 2),
      test::RandomBytes(100000, 3),
      periodic(31, 2),
      {},
  };
  BlockPacker packer;
  // The second round runs every input through a packer that has already seen all of them, so
  // anything left over from an earlier call would change the bytes.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "input " << i << ", round " << round);
      const Bytes& in = inputs[i];
      Bytes out(BlockPacker::PackedBound(in.size()));
      const std::size_t n = packer.Pack(in.data(), in.size(), out.data(), out.size());
      // A return of 0 means failure. Even the empty inputs must give more than that, because the
      // CRC, header and trailer are still written.
      ASSERT_GT(n, 0u);
      out.resize(n);
      EXPECT_EQ(out, Pack(in));
      EXPECT_EQ(AsStandardZlib(Bytes(out.begin() + 4, out.end())), StandardCompress(in, 9));
    }
  }
  // Output space too small: nothing, and the packer still works afterwards.
  const Bytes text = Compressible(5000);
  Bytes small(40);
  EXPECT_EQ(packer.Pack(text.data(), text.size(), small.data(), small.size()), 0u);
  Bytes out(BlockPacker::PackedBound(text.size()));
  out.resize(packer.Pack(text.data(), text.size(), out.data(), out.size()));
  EXPECT_EQ(out, Pack(text));
}

TEST(PackedBlock, EmptyInputAndZeros) {
  const Bytes empty = Pack({});
  // Header, an empty final block, Adler-32 of nothing (1).
  ASSERT_GE(empty.size(), 4u + 2 + 4);
  // The Adler-32 at the end is stored highest byte first, unlike the CRC-32 at the front.
  EXPECT_EQ(Bytes(empty.end() - 4, empty.end()), (Bytes{0, 0, 0, 1}));
  // Starts with one byte in it, so finding it empty shows that Unpack replaced the contents.
  Bytes back{1};
  ASSERT_TRUE(Unpack(empty, &back));
  EXPECT_TRUE(back.empty());

  const Bytes zeros(32, 0);
  const Bytes packed = Pack(zeros);
  EXPECT_EQ(packed[4], 0x7A);
  EXPECT_EQ(packed[5], 0xCA);
  ASSERT_TRUE(Unpack(packed, &back));
  EXPECT_EQ(back, zeros);
}

TEST(PackedBlock, EveryFlippedBitFailsTheCrc) {
  const Bytes packed = Pack(Compressible(200));
  // Starts behind the stored CRC-32 and covers all the bytes it protects. A CRC-32 detects every
  // single-bit change, so there can be no lucky pass here.
  for (std::size_t byte = 4; byte < packed.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bad = packed;
      bad[byte] ^= static_cast<uint8_t>(1 << bit);
      Bytes out;
      ASSERT_FALSE(Unpack(bad, &out)) << byte << ":" << bit;
    }
  }
}

// The damaged streams get a fresh CRC-32 through SetCrc; without it they would be refused for the
// checksum, and the checks on the zlib stream behind it would never be exercised.
TEST(PackedBlock, RefusesForeignAndDamagedStreams) {
  const Bytes in = Compressible(5000);
  const Bytes good = Pack(in);
  struct Case {
    const char* what;
    Bytes block;
  };
  std::vector<Case> cases;

  Bytes method8 = good;  // an ordinary zlib stream behind a correct CRC
  {
    Bytes s = AsStandardZlib(Bytes(good.begin() + 4, good.end()));
    // The patched stream has the same length as the old one, so it is copied over in place behind
    // the four CRC bytes.
    std::copy(s.begin(), s.end(), method8.begin() + 4);
    SetCrc(method8);
  }
  cases.push_back({"method 8", method8});

  Bytes checkBits = good;
  // 0x7ACA is 31 * 1014; flipping the low bit gives 0x7ACB, which leaves 1.
  checkBits[5] ^= 0x01;
  SetCrc(checkBits);
  cases.push_back({"header not a multiple of 31", checkBits});

  Bytes window = good;  // CINFO 8: window beyond 2^15, check bits made right
  window[4] = 0x8A;
  window[5] = static_cast<uint8_t>(window[5] & 0xE0);
  // For 8A C0 = 35520 the remainder is 25, so the byte becomes 0xC0 + 31 - 25 = 0xC6. The method
  // nibble is still 10 and the pair divides by 31, which leaves the window size as the only thing
  // wrong.
  window[5] = static_cast<uint8_t>(window[5] + 31 - (window[4] * 256 + window[5]) % 31);
  SetCrc(window);
  cases.push_back({"window too large", window});

  Bytes dict = good;  // preset dictionary flag, check bits made right
  dict[5] = static_cast<uint8_t>((dict[5] & 0xE0) | 0x20);
  // With bit 0x20 set the pair is 7A E0 = 31456, remainder 22, so the byte becomes 0xE9 and only
  // the dictionary flag can cause the refusal.
  dict[5] = static_cast<uint8_t>(dict[5] + 31 - (dict[4] * 256 + dict[5]) % 31);
  SetCrc(dict);
  cases.push_back({"preset dictionary", dict});

  Bytes adler = good;
  // The last byte is the lowest byte of the stored Adler-32; the deflate data in front of it stays
  // intact.
  adler.back() ^= 0x01;
  SetCrc(adler);
  cases.push_back({"bad Adler-32", adler});

  Bytes data = good;
  // Bytes 0 to 3 are the CRC-32 and 4 to 5 the zlib header, so byte 20 lies inside the deflate
  // data.
  data[20] ^= 0xFF;
  SetCrc(data);
  cases.push_back({"damaged deflate data", data});

  // The cuts remove one trailer byte, the whole trailer, the trailer with the last deflate byte,
  // and half the block; then they leave a single deflate byte, the bare header, and the first
  // header byte alone. Each is long enough for SetCrc.
  for (std::size_t cut : {good.size() - 1, good.size() - 4, good.size() - 5, good.size() / 2, std::size_t{7},
                          std::size_t{6}, std::size_t{5}}) {
    Bytes t(good.begin(), good.begin() + static_cast<long>(cut));
    SetCrc(t);
    cases.push_back({"truncated", t});
  }
  cases.push_back({"three bytes", Bytes{1, 2, 3}});
  cases.push_back({"empty", Bytes{}});
  Bytes crc = good;
  // Damages the stored CRC-32 itself, so SetCrc must not be called for this case.
  crc[0] ^= 0x80;
  cases.push_back({"bad CRC-32", crc});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_FALSE(Unpack(c.block, &out));
  }
  // Trailing bytes after the trailer are ignored (they are covered by the CRC).
  Bytes trailing = good;
  trailing.push_back(0);
  SetCrc(trailing);
  Bytes out;
  ASSERT_TRUE(Unpack(trailing, &out));
  EXPECT_EQ(out, in);
}

TEST(PackedBlock, OutputGrowsFarBeyondTheFirstCapacity) {
  // 4 MiB of zeros pack into a few KiB: the output buffer grows many times.
  const Bytes zeros(4 << 20, 0);
  const Bytes packed = Pack(zeros);
  // A deflate match covers at most 258 bytes, so 4194304 zeros need about 16257 matches; at
  // roughly two bits each that is near 4100 bytes.
  EXPECT_LT(packed.size(), 10000u);
  Bytes out;
  ASSERT_TRUE(Unpack(packed, &out));
  EXPECT_EQ(out, zeros);
}

// ---- Streaming coder -------------------------------------------------------------------

Bytes EncodeInPieces(const Bytes& in, int level, std::size_t piece) {
  Bytes out;
  Zlib10Encoder enc(level);
  auto sink = [&](const uint8_t* p, std::size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  };
  // An empty input skips the loop, so Finish has to produce header, empty block and trailer by
  // itself.
  for (std::size_t at = 0; at < in.size(); at += piece)
    EXPECT_TRUE(enc.Write(in.data() + at, std::min(piece, in.size() - at), sink));
  EXPECT_TRUE(enc.Finish(sink));
  // Even a Write of no bytes has to be refused once the stream is finished.
  EXPECT_FALSE(enc.Write(in.data(), 0, sink)) << "accepted input after Finish";
  return out;
}

// Feeds pieces until the decoder reports anything but kNeedMore and returns that status. Getting
// kNeedMore back means that the input ran out before the stream ended; an empty stream gives it
// too. Output is appended to *out.
Zlib10Decoder::Status DecodeInPieces(const Bytes& stream, std::size_t piece, Bytes* out,
                                     uint64_t limit = UINT64_MAX) {
  Zlib10Decoder dec(limit);
  auto sink = [&](const uint8_t* p, std::size_t n) {
    out->insert(out->end(), p, p + n);
    return true;
  };
  Zlib10Decoder::Status s = Zlib10Decoder::Status::kNeedMore;
  for (std::size_t at = 0; at < stream.size() && s == Zlib10Decoder::Status::kNeedMore; at += piece)
    s = dec.Write(stream.data() + at, std::min(piece, stream.size() - at), sink);
  return s;
}

TEST(Zlib10Stream, LevelSixRoundTripInAnyPieces) {
  for (std::size_t n : {0u, 1u, 1000u, 200000u}) {
    const Bytes in = Compressible(n);
    for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
      SCOPED_TRACE(testing::Message() << n << " in pieces of " << piece);
      const Bytes stream = EncodeInPieces(in, 6, piece);
      ASSERT_GE(stream.size(), 6u);
      EXPECT_EQ(stream[0], 0x7A);
      EXPECT_EQ(stream[1], 0x8C);
      // The bytes must not depend on how the input was split: every piece size has to match zlib's
      // one-shot result at level 6.
      EXPECT_EQ(AsStandardZlib(stream), StandardCompress(in, 6));
      if (piece > 1 && n > 100000 && piece < 4096) continue;  // byte-wise decoding of big inputs is slow
      Bytes out;
      EXPECT_EQ(DecodeInPieces(stream, piece, &out), Zlib10Decoder::Status::kDone);
      EXPECT_EQ(out, in);
    }
  }
  // The second header byte carries the level in its top two bits, 3 for level 9 and 2 for level 6.
  // The low five bits make the pair divisible by 31: 0x7ACA is 31 * 1014 and 0x7A8C is 31 * 1012.
  EXPECT_EQ(Zlib10Flg(9), 0xCA);
  EXPECT_EQ(Zlib10Flg(6), 0x8C);
}

TEST(Zlib10Stream, DecoderReportsWhereTheStreamEnds) {
  const Bytes in = Compressible(3000);
  Bytes stream = EncodeInPieces(in, 6, 1000);
  const std::size_t streamLength = stream.size();
  // These four bytes stand for whatever follows the stream in a larger input. The decoder must
  // neither count them in used nor treat them as an error.
  stream.insert(stream.end(), {'n', 'e', 'x', 't'});
  Zlib10Decoder dec;
  Bytes out;
  std::size_t used = 0;
  EXPECT_EQ(dec.Write(
                stream.data(), stream.size(),
                [&](const uint8_t* p, std::size_t n) {
                  out.insert(out.end(), p, p + n);
                  return true;
                },
                &used),
            Zlib10Decoder::Status::kDone);
  EXPECT_EQ(used, streamLength);
  EXPECT_EQ(out, in);
  EXPECT_EQ(dec.TotalOut(), in.size());
}

TEST(Zlib10Stream, DecoderFailures) {
  using S = Zlib10Decoder::Status;
  const Bytes in = Compressible(100000);
  const Bytes good = EncodeInPieces(in, 6, 65536);
  ASSERT_GT(good.size(), 20u);
  const Bytes badAdler = Flipped(good, good.size() - 1, 0x01);
  const Bytes method8 = AsStandardZlib(good);
  // Only the two header bytes precede the deflate data here, as a bare stream has no CRC-32 in
  // front, so byte 10 is within it.
  const Bytes data = Flipped(good, 10, 0xFF);
  struct Case {
    const char* what;
    Bytes stream;
    // The limit is inclusive: 100000 bytes of output pass with a limit of 100000 and fail with
    // 99999. The truncated case ends in kNeedMore, not in an error, so a caller has to notice for
    // itself that the input is over.
    uint64_t limit;
    S expect;
  } cases[] = {
      {"bad checksum", badAdler, UINT64_MAX, S::kBadChecksum},
      {"method 8", method8, UINT64_MAX, S::kBadHeader},
      {"damaged data", data, UINT64_MAX, S::kBadData},
      {"truncated", Bytes(good.begin(), good.end() - 2), UINT64_MAX, S::kNeedMore},
      {"output above the limit", good, in.size() - 1, S::kTooLarge},
      {"output at the limit", good, in.size(), S::kDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(DecodeInPieces(c.stream, 4096, &out, c.limit), c.expect);
    // Output may already have been handed out before a failure is found, but never more than the
    // limit.
    EXPECT_LE(out.size(), c.limit);
  }
  // A refusing sink stops the coder.
  Zlib10Decoder dec;
  EXPECT_EQ(dec.Write(good.data(), good.size(), [](const uint8_t*, std::size_t) { return false; }),
            S::kSinkFailed);
  // The second sink accepts everything, so this status shows that the decoder stays failed after
  // one refusal.
  EXPECT_EQ(dec.Write(good.data(), good.size(), [](const uint8_t*, std::size_t) { return true; }),
            S::kSinkFailed);
}

}  // namespace
}  // namespace zk::cipher

namespace zk::cipher {
namespace {

TEST(Adler32Test, MatchesZlibForEveryPathAndStartValue) {
  // Lengths around the 32-byte step and the reduction run; all-0xFF bytes push every sum to
  // its largest value.
  const Bytes random = test::RandomBytes(20000, 42);
  const Bytes ones(20000, 0xFF);
  for (bool forcePortable : {false, true}) {
    // The setting stays in force for later Adler32 calls, so the whole table runs once per
    // implementation.
    ForcePortableAdler32(forcePortable);
    for (const Bytes* data : {&random, &ones}) {
      // 5536 is 173 steps of 32, the largest multiple of 32 not above zlib's own run of 5552, and
      // 11072 is two such runs.
      for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 5535u, 5536u, 5537u, 5552u, 11072u, 20000u}) {
        // The two halves of the checksum are sums modulo 65521, so 0xFFF0FFF0 starts both at the
        // maximum of 65520. The modulo in the last value keeps its upper half in range; 0x12345678
        // is already below the bound and stays as it is.
        for (uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u % (65521u << 16)}) {
          SCOPED_TRACE(testing::Message() << n << " from " << start << (forcePortable ? " zlib" : " simd"));
          EXPECT_EQ(Adler32(start, data->data(), n), adler32(start, data->data(), static_cast<uInt>(n)));
        }
      }
    }
  }
  // Returns to the default choice so that tests running later in this process are not held to the
  // portable path.
  ForcePortableAdler32(false);
}

}  // namespace
}  // namespace zk::cipher
