// The engine's deflate encoder: what it writes must inflate with standard zlib to the input,
// with the dictionary as history, piece after piece; the same input gives the same bytes
// whatever the encoder did before; and its size stays with zlib's at level 6.
#include "cipher/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

#include "oracle.h"
#include "support/scratch.h"

namespace zk::cipher {
namespace {

using test::Bytes;

Bytes Text(std::size_t n, uint32_t seed = 5) {
  static const char* const words[] = {"volume ", "entry ",  "header ", "piece ",    "the ",   "of ",
                                      "stream ", "block ",  "chunk ",  "password ", "file ",  "a ",
                                      "folder ", "record ", "name\n",  "size ",     "wipe\n", "key "};
  Bytes b;
  uint32_t x = seed;
  while (b.size() < n) {
    x = x * 1103515245u + 12345u;
    const std::string w = words[(x >> 16) % std::size(words)];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

Bytes Random(std::size_t n, uint32_t seed = 3) { return test::RandomBytes(n, seed); }

// Few symbols: every 4-byte string recurs, so chains run to their limit.
Bytes SmallAlphabet(std::size_t n) {
  Bytes b = Random(n, 11);
  for (auto& v : b) v = static_cast<uint8_t>("ACGT"[v & 3]);
  return b;
}

// Records of counters and small fields, as binary files hold them.
Bytes Records(std::size_t n) {
  Bytes b;
  uint32_t x = 9;
  for (uint32_t i = 0; b.size() < n; ++i) {
    x = x * 1103515245u + 12345u;
    const uint8_t rec[12] = {static_cast<uint8_t>(i),
                             static_cast<uint8_t>(i >> 8),
                             static_cast<uint8_t>(i >> 16),
                             0,
                             static_cast<uint8_t>(x >> 24),
                             static_cast<uint8_t>((x >> 16) & 3),
                             0,
                             0,
                             static_cast<uint8_t>(x >> 8 & 0x3F),
                             0,
                             0xFA,
                             0xF6};
    b.insert(b.end(), rec, rec + sizeof rec);
  }
  b.resize(n);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Standard zlib's raw inflate of `stream` with `dict` as history; nullopt when zlib refuses
// it or it does not end exactly at the stream's end (final: with the final block).
std::optional<Bytes> Inflate(const Bytes& stream, const Bytes& dict, std::size_t expect, bool final) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  if (!dict.empty() && inflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())) != Z_OK) {
    inflateEnd(&z);
    return std::nullopt;
  }
  Bytes out(expect + 64);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, final ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ended = final ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR);
  const bool whole = z.avail_in == 0;
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  if (!ended || !whole) return std::nullopt;
  return out;
}

Bytes Encode(DeflateEncoder& enc, const Bytes& dict, const Bytes& in, bool last) {
  Bytes out;
  enc.Encode(dict.data(), dict.size(), in.data(), in.size(), last, out);
  return out;
}

TEST(Deflate, InflatesToTheInputWithTheDictionaryAsHistory) {
  struct Case {
    const char* label;
    Bytes dict, in;
  } cases[] = {
      {"empty", {}, {}},
      {"one byte", {}, {0xFA}},
      {"high bytes and repeats (a fixed block)",
       {},
       Cat(Bytes(3, 0xFA), Bytes{0xF6, 0x90, 0xFA, 0xFA, 0xFA, 0xF6})},
      {"all byte values",
       {},
       [] {
         Bytes b;
         for (int r = 0; r < 3; ++r)
           for (int v = 0; v < 256; ++v) b.push_back(static_cast<uint8_t>(v));
         return b;
       }()},
      {"zeros: matches of the longest length", {}, Bytes(1 << 20, 0)},
      {"text", {}, Text(300000)},
      {"text after a text dictionary", Text(32768, 1), Text(131072, 2)},
      {"random: stored blocks", {}, Random(200000)},
      {"random after a random dictionary", Random(32768, 8), Random(70000, 9)},
      {"small alphabet: full chains", {}, SmallAlphabet(200000)},
      {"records", {}, Records(250000)},
      // The first 32 KiB of the input repeat the dictionary: matches at the window's far end.
      {"a copy of the dictionary", Random(32768, 4), Cat(Random(32768, 4), Random(1000, 5))},
      {"a longer dictionary: only its last 32 KiB count", Cat(Random(5000, 6), Text(32768, 7)),
       Text(40000, 7)},
      {"input shorter than a match", Text(32768), Bytes{'v', 'o'}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    DeflateEncoder enc;
    for (bool last : {true, false}) {
      SCOPED_TRACE(last ? "final" : "sync flush");
      const Bytes out = Encode(enc, tc.dict, tc.in, last);
      if (!last) {
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
      }
      const std::size_t hist = std::min<std::size_t>(tc.dict.size(), 32768);
      const Bytes window(tc.dict.end() - static_cast<std::ptrdiff_t>(hist), tc.dict.end());
      const auto back = Inflate(out, window, tc.in.size(), last);
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == tc.in) << back->size() << " of " << tc.in.size() << " bytes";
    }
  }
}

TEST(Deflate, ShortInputWithHighBytesTakesAFixedBlock) {
  // Fixed blocks map bytes 144-255 to 9-bit codes behind the 8-bit symbols 280-287; a code
  // table that leaves out the two unused ones misplaces every 9-bit literal.
  const Bytes in = {0xFA, 0xF6, 0x90, 0xFF, 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 0xFA};
  DeflateEncoder enc;
  const Bytes out = Encode(enc, {}, in, true);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0] & 7, 0x3) << "final block, fixed codes";
  const auto back = Inflate(out, {}, in.size(), true);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, in);
}

TEST(Deflate, PiecesConcatenateIntoOneStream) {
  const Bytes in = Cat(Cat(Text(100000, 3), Random(40000, 4)), Text(90000, 3));
  const std::size_t cuts[] = {0, 65536, 131072, in.size()};
  DeflateEncoder enc;
  Bytes stream;
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
    const std::size_t from = cuts[i], to = cuts[i + 1], hist = std::min<std::size_t>(from, 32768);
    Bytes out;
    enc.Encode(in.data() + from - hist, hist, in.data() + from, to - from, to == in.size(), out);
    stream.insert(stream.end(), out.begin(), out.end());
  }
  const auto back = Inflate(stream, {}, in.size(), true);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == in);
}

TEST(Deflate, LongInputIsEncodedInPiecesThatFormOneStream) {
  // The piece size is lowered so that the split shows on a small input; at the default size
  // it keeps the 32-bit positions of input of 2 GiB and more from overflowing.
  const Bytes dict = Text(32768, 21), in = Cat(Cat(Text(100000, 22), Random(50000, 23)), Text(60001, 22));
  for (bool last : {true, false}) {
    SCOPED_TRACE(last ? "final" : "sync flush");
    DeflateEncoder split(40000);
    const Bytes out = Encode(split, dict, in, last);
    const auto back = Inflate(out, dict, in.size(), last);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == in);
    DeflateEncoder whole;
    EXPECT_NE(out, Encode(whole, dict, in, last)) << "the input was not split";
  }
}

TEST(Deflate, TheSameInputGivesTheSameBytesWhateverCameBefore) {
  const Bytes dict = Text(32768, 12), in = Cat(Text(60000, 13), Records(40000));
  DeflateEncoder fresh;
  const Bytes expected = Encode(fresh, dict, in, false);
  DeflateEncoder used;
  (void)Encode(used, Random(32768, 1), SmallAlphabet(131072), false);
  (void)Encode(used, {}, Text(131072, 14), true);
  EXPECT_EQ(Encode(used, dict, in, false), expected);
}

TEST(Deflate, SizeStaysWithZlibsLevelSix) {
  struct Case {
    const char* label;
    Bytes in;
  } cases[] = {
      {"text", Text(1 << 20)},
      {"records", Records(1 << 20)},
      {"small alphabet", SmallAlphabet(1 << 20)},
      {"random", Random(1 << 20)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    DeflateEncoder enc;
    const Bytes ours = Encode(enc, {}, tc.in, true);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes theirs(deflateBound(&z, static_cast<uLong>(tc.in.size())));
    z.next_in = const_cast<Bytef*>(tc.in.data());
    z.avail_in = static_cast<uInt>(tc.in.size());
    z.next_out = theirs.data();
    z.avail_out = static_cast<uInt>(theirs.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    theirs.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_LE(ours.size(), theirs.size() + theirs.size() / 100) << "zlib: " << theirs.size();
  }
}

}  // namespace
}  // namespace zk::cipher
