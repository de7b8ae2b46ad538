// The ".pt$" archive coder. Streams are checked against zlib as an independent oracle: the
// coder's blocks differ from deflate's only in their headers, so a test-side transcoder turns
// our streams into deflate streams (and zlib's into ours) by rewriting the headers, with zlib's
// inflate telling where each block ends.
#include "protected/archive_coder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "cipher/huffman.h"
#include "protected/archive_lz.h"
#include "support/scratch.h"

namespace zk::protect {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Fixtures ---------------------------------------------------------------------------

// Word salad with punctuation and line breaks: compresses like prose.
Bytes TextBytes(std::size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the",    "archive",   "window",  "of",      "block",   "and",      "password", "file",   "to",
      "in",     "a",         "stream",  "encoder", "decoder", "length",   "distance", "code",   "is",
      "folder", "Huffman",   "symbol",  "literal", "match",   "buffer",   "progress", "host",   "with",
      "cancel", "entry",     "header",  "trailer", "for",     "that",     "bytes",    "bits",   "table",
      "lookup", "canonical", "dynamic", "fixed",   "zero",    "recorded", "size",     "output", "input"};
  // The standard fixes the output sequence of std::mt19937, and the draws are reduced with a plain
  // % instead of a library distribution, so a seed gives the same text with any standard library.
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[gen() % (sizeof(kWords) / sizeof(kWords[0]))];
    // One draw in twenty ends a sentence, one adds a comma, and the other eighteen add a plain
    // space.
    const uint32_t r = gen() % 20;
    s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  // The loop adds whole words and stops at or past n, so the cut can fall inside the last word.
  // For n = 0 the loop does not run and the result is empty.
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Records of little-endian counters, small values and a few random bytes: binary with structure.
Bytes BinaryBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b;
  uint32_t counter = 1000;
  while (b.size() < n) {
    // The counter grows by 0 to 6 per 8-byte record, so its upper bytes seldom change and the
    // previous record, 8 bytes back, is a good match source. One byte in each record is fully
    // random and keeps the matches short.
    counter += gen() % 7;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    b.push_back(static_cast<uint8_t>(gen() % 4));
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(gen()));
    b.push_back(0xFF);
  }
  // Cuts the last record when n is not a multiple of 8.
  b.resize(n);
  return b;
}

// The parentheses pick the count-and-value constructor; braces would be taken as a list of two
// bytes.
Bytes RunOf(std::size_t n, uint8_t value) { return Bytes(n, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After a
// failure the caller still gets whatever was written to `out`.
Bytes Compress(const Bytes& in) {
  Bytes out;
  EXPECT_EQ(CompressArchiveBuffer(in, &out), kArchiveOk);
  return out;
}

// ---- Bit-level helpers for the transcoder ----------------------------------------------

struct BitIn {
  // Held by reference, so the buffer must outlive the reader.
  const Bytes& b;
  uint64_t pos = 0;
  // Up to 32 bits, least significant first; bits past the end read as zero.
  uint32_t Get(int n) {
    // Five bytes are enough for the worst case: starting at bit 7 of a byte, 32 bits reach bit 38,
    // which lies in the fifth byte. Working in 64 bits also keeps the mask shift defined for n =
    // 32. The position advances by n even past the end of the buffer.
    uint64_t word = 0;
    const uint64_t byte = pos / 8;
    for (uint64_t i = 0; i < 5 && byte + i < b.size(); ++i) word |= uint64_t{b[byte + i]} << (8 * i);
    const uint32_t v = static_cast<uint32_t>((word >> (pos % 8)) & ((uint64_t{1} << n) - 1));
    pos += static_cast<uint64_t>(n);
    return v;
  }
};

// Between calls `b` holds exactly the bytes needed for `pos` bits, and the unused high bits of the
// last byte are zero. Put depends on both, since it ORs new bits into that byte.
struct BitOut {
  Bytes b;
  uint64_t pos = 0;
  // Up to 32 bits, least significant first.
  void Put(uint32_t v, int n) {
    uint64_t bits = uint64_t{v} & ((uint64_t{1} << n) - 1);
    int used = static_cast<int>(pos % 8);
    pos += static_cast<uint64_t>(n);
    if (used) {
      // Fills the open byte first. With 5 bits used and n = 6, the low 3 bits go here, the cast
      // drops the rest, and the remaining 3 bits start a new byte below.
      b.back() |= static_cast<uint8_t>(bits << used);
      const int room = 8 - used;
      if (n <= room) return;
      bits >>= room;
      n -= room;
    }
    // The output is byte-aligned here. The last byte may be partly filled; its upper bits are zero
    // because the value was masked to n bits.
    for (; n > 0; n -= 8, bits >>= 8) b.push_back(static_cast<uint8_t>(bits));
  }
  void Copy(const Bytes& from, uint64_t start, uint64_t end) {
    BitIn in{from, start};
    // The second condition guards the first: with start past end the unsigned difference wraps to
    // a huge number, and without the check the loop would copy on.
    for (; end - in.pos >= 32 && in.pos < end;) Put(in.Get(32), 32);
    if (in.pos < end) {
      const int rest = static_cast<int>(end - in.pos);
      Put(in.Get(rest), rest);
    }
  }
};

// Rewrites one block header between the two framings; `to_deflate` picks the direction.
// Returns false on a stored block (ours has none).
bool ConvertHeader(BitIn& in, BitOut& out, bool to_deflate, bool* dynamic) {
  int hclen_order_count = 0;
  // Our header opens with a single bit, 1 for dynamic codes. Deflate's opens with the final-block
  // bit and a two-bit type, where 1 is fixed and 2 is dynamic. A block body therefore starts two
  // bits later in deflate framing than it would in ours.
  if (to_deflate) {
    *dynamic = in.Get(1) != 0;
    // No block is marked final, so inflate does not report a stream end on a transcoded stream;
    // the caller ends the decoding by the number of blocks it asks for.
    out.Put(0, 1);                   // BFINAL
    out.Put(*dynamic ? 2u : 1u, 2);  // BTYPE
  } else {
    // The final-block bit is dropped, since our header has no place for it; the recorded size
    // tells the decoder when it is done.
    in.Get(1);
    const uint32_t type = in.Get(2);
    if (type != 1 && type != 2) return false;
    *dynamic = type == 2;
    out.Put(*dynamic ? 1u : 0u, 1);
  }
  // A fixed block has no tables, so its header ends with the type.
  if (!*dynamic) return true;
  // The counts of literal/length and distance codes, and then of code-length fields, are laid out
  // alike in both framings and pass through unchanged.
  out.Put(in.Get(5), 5);
  out.Put(in.Get(5), 5);
  const uint32_t hclen = in.Get(4);
  out.Put(hclen, 4);
  hclen_order_count = static_cast<int>(hclen) + 4;
  // The fields are buffered because the first one to write is the last one read. A reversal is its
  // own inverse, so the same loops serve both directions; with HCLEN 15 all 19 fields are turned
  // round.
  std::vector<uint32_t> fields(hclen_order_count);
  for (int i = 0; i < hclen_order_count; ++i) fields[i] = in.Get(3);
  // Ours lists positions HCLEN+3 .. 0, deflate 0 .. HCLEN+3: the same fields reversed.
  for (int i = hclen_order_count - 1; i >= 0; --i) out.Put(fields[i], 3);
  return true;
}

// Inflates `deflate` raw, stopping at block boundaries; returns the bit position where each of
// the first `blocks` blocks ends (the final one included) (fewer on error or stream end) and the output.
std::vector<uint64_t> BlockEnds(const Bytes& deflate, std::size_t blocks, Bytes* out, bool* error) {
  std::vector<uint64_t> ends;
  // Zeroed allocator fields make zlib use its default allocator. The window bits of -15 below
  // select raw deflate, without a zlib header or checksum, and a 32 KiB window.
  z_stream z{};
  *error = inflateInit2(&z, -15) != Z_OK;
  // Deflate expands at most about 1032 times, so this buffer holds the whole output and inflate
  // does not stop for lack of room. With a 32-bit uInt the size handed to zlib below fits for
  // streams of up to about 3.9 million bytes.
  out->assign(deflate.size() * 1100 + 1024, 0);
  z.next_in = const_cast<Bytef*>(deflate.data());
  z.avail_in = static_cast<uInt>(deflate.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  while (!*error && ends.size() < blocks) {
    // With Z_BLOCK, raw inflate returns after the end of each block instead of running on. Bit 128
    // of data_type marks such a stop, and its low three bits count the unused bits in the last
    // byte taken.
    const int rc = inflate(&z, Z_BLOCK);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {
      *error = true;
      break;
    }
    if (z.data_type & 128) {
      // total_in counts whole bytes, so the unused bits are taken off: 10 bytes read with 3 bits
      // unused put the block's end at bit 77.
      ends.push_back(uint64_t{z.total_in} * 8 - static_cast<uint64_t>(z.data_type & 7));
    } else if (z.avail_in == 0) {
      // The input ran out inside a block. The list stays shorter than `blocks`, which is how the
      // caller notices.
      break;
    }
  }
  out->resize(z.total_out);
  inflateEnd(&z);
  return ends;
}

struct Transcoded {
  // Stays false on the early returns, where the other members hold only what had been gathered so
  // far.
  bool ok = false;
  Bytes inflated;                  // what zlib decoded from the transcoded stream
  std::vector<bool> dynamic;       // per block
  std::vector<uint64_t> produced;  // bytes per block
  uint64_t end_bit = 0;            // bit position in our stream after the last block
};

// Turns our stream for `size` bytes into a deflate stream block by block and inflates it.
Transcoded OursThroughZlib(const Bytes& ours, uint64_t size) {
  Transcoded t;
  BitIn in{ours};
  BitOut out;
  uint64_t produced = 0;
  // The recorded size ends the loop, because our framing marks no last block. For size 0 no block
  // is looked at and the result is ok with end_bit 0.
  while (produced < size) {
    bool dynamic = false;
    ConvertHeader(in, out, true, &dynamic);
    const uint64_t ours_body = in.pos, deflate_body = out.pos;
    // The length of a block body is unknown until it is decoded, so all the remaining bits go into
    // a throwaway copy. BlockEnds stops after the requested number of blocks and does not decode
    // what follows. Each round inflates again from the first block, since matches may reach back
    // into earlier output.
    BitOut trial = out;
    trial.Copy(ours, ours_body, uint64_t{ours.size()} * 8);
    bool error = false;
    const std::vector<uint64_t> ends = BlockEnds(trial.b, t.dynamic.size() + 1, &t.inflated, &error);
    if (error || ends.size() != t.dynamic.size() + 1) return t;
    // The body has the same length in both framings although it starts at different bits. In a
    // first block with fixed codes ours starts at bit 1 and deflate's at bit 3; an end at deflate
    // bit 103 means 100 body bits, so ours ends at bit 101.
    const uint64_t body_bits = ends.back() - deflate_body;
    out.Copy(ours, ours_body, ours_body + body_bits);
    in.pos = ours_body + body_bits;
    t.dynamic.push_back(dynamic);
    // `inflated` holds the output of all blocks so far, so the difference to the last total is
    // this block's share.
    t.produced.push_back(t.inflated.size() - produced);
    produced = t.inflated.size();
    // A block that runs past the recorded size leaves `ok` false.
    if (produced > size) return t;
  }
  t.end_bit = in.pos;
  t.ok = true;
  return t;
}

// Turns a raw deflate stream (fixed and dynamic blocks only) into our framing.
Bytes ZlibToOurs(const Bytes& deflate) {
  Bytes ignored;
  bool error = false;
  // SIZE_MAX sets no limit on the blocks, so inflate runs until it reports the end of the stream.
  const std::vector<uint64_t> ends = BlockEnds(deflate, SIZE_MAX, &ignored, &error);
  EXPECT_FALSE(error);
  BitIn in{deflate};
  BitOut out;
  // Z_BLOCK also stops after the final block, so every block has its end here.
  for (std::size_t k = 0; k < ends.size(); ++k) {
    bool dynamic = false;
    if (!ConvertHeader(in, out, false, &dynamic)) {
      ADD_FAILURE() << "stored block in the zlib fixture";
      return {};
    }
    // ConvertHeader has left both positions at the start of the body, which is copied bit for bit
    // up to the block's end.
    out.Copy(deflate, in.pos, ends[k]);
    in.pos = ends[k];
  }
  return out.b;
}

Bytes ZlibDeflate(const Bytes& in, int level, int strategy, int mem_level = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy), Z_OK);
  // deflateBound gives the largest size a single-call deflate can need, so one Z_FINISH call must
  // reach Z_STREAM_END. A lower mem_level gives zlib a smaller symbol buffer and thus more and
  // shorter blocks.
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ---- Round trips ------------------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  Bytes input;
};

// The sizes sit on either side of the coder's limits: 300 and 301 bytes around the switch from
// fixed to dynamic codes, 65535 and 65537 around 64 KiB, and the repeats at and just past 32768,
// the farthest distance a match may have. Random data covers input that barely compresses.
std::vector<RoundTripCase> RoundTripCases() {
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0x00, 0xFF}},
      {"text 300", TextBytes(300, 1)},
      {"text 301", TextBytes(301, 2)},
      {"random 300", test::RandomBytes(300, 3)},
      {"text 5000", TextBytes(5000, 4)},
      {"run 100000", RunOf(100000, 'z')},
      {"run of zeros 70000", RunOf(70000, 0)},
      {"text 512 KiB", TextBytes(512 << 10, 5)},
      {"binary 256 KiB", BinaryBytes(256 << 10, 6)},
      {"random 128 KiB", test::RandomBytes(128 << 10, 7)},
      {"window edge 65535", TextBytes(65535, 8)},
      {"window edge 65537", TextBytes(65537, 9)},
      {"repeat at 32768",
       Concat({test::RandomBytes(32768, 10), test::RandomBytes(32768, 10), test::RandomBytes(1000, 10)})},
      {"repeat at 32769", Concat({test::RandomBytes(32769, 11), test::RandomBytes(32769, 11)})},
      {"mixed", Concat({TextBytes(20000, 12), test::RandomBytes(30000, 13), RunOf(5000, 7),
                        BinaryBytes(40000, 14), TextBytes(100000, 15)})},
      {"period 3",
       [] {
         Bytes b(50000);
         for (std::size_t i = 0; i < b.size(); ++i) b[i] = "abc"[i % 3];
         return b;
       }()},
  };
}

TEST(ArchiveCoderRoundTrip, RestoresEveryInputAndZlibAgreesOnTheStream) {
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    int steps = 0;
    // The first member is the cancel poll, left null here; the second is called once per full
    // kArchiveProgressStep bytes, so a shorter rest adds no step.
    ArchiveProgress progress{nullptr, [&] { ++steps; }};
    Bytes packed;
    ASSERT_EQ(CompressArchiveBuffer(c.input, &packed, progress), kArchiveOk);
    EXPECT_EQ(steps, static_cast<int>(c.input.size() / kArchiveProgressStep));

    Bytes restored;
    ASSERT_EQ(DecompressArchiveBuffer(packed, c.input.size(), &restored), kArchiveOk);
    EXPECT_TRUE(restored == c.input);

    // For size 0 the transcoder looks at no block, so there would be nothing to compare. The
    // single byte of an empty entry has its own test below.
    if (c.input.empty()) continue;
    // The round trip alone would miss an error that encoder and decoder share, so zlib decodes the
    // same stream on its own.
    const Transcoded t = OursThroughZlib(packed, c.input.size());
    ASSERT_TRUE(t.ok);
    EXPECT_TRUE(t.inflated == c.input);
    // Blocks covering fewer than 301 bytes use the fixed codes, the others dynamic codes.
    for (std::size_t k = 0; k < t.dynamic.size(); ++k) {
      EXPECT_EQ(t.dynamic[k], t.produced[k] >= 301) << "block " << k << " of " << t.produced[k] << " bytes";
    }
    // The stream is the blocks, the partly filled last byte, and one zero byte when the bit
    // count ends on a 32-bit boundary.
    const uint64_t expected = (t.end_bit + 7) / 8 + (t.end_bit % 32 == 0 ? 1 : 0);
    EXPECT_EQ(packed.size(), expected) << "bits " << t.end_bit;
    if (t.end_bit % 32 == 0) {
      EXPECT_EQ(packed.back(), 0);
    }
  }
}

TEST(ArchiveCoderRoundTrip, TinyInputsAreOneFixedBlockAndCompressLikeZlib) {
  const Bytes text = TextBytes(280, 21);
  const Bytes packed = Compress(text);
  const Transcoded t = OursThroughZlib(packed, text.size());
  ASSERT_TRUE(t.ok);
  // 280 bytes stay below the 301 at which dynamic codes begin, so one fixed block must hold them
  // all.
  ASSERT_EQ(t.dynamic.size(), 1u);
  EXPECT_FALSE(t.dynamic[0]);
  EXPECT_LT(packed.size(), text.size());
}

TEST(ArchiveCoderRoundTrip, EmptyInputIsOneEmptyFixedBlockAndDecodesWithoutReading) {
  // The eight bits fill one byte, and 8 is not a multiple of 32, so no further zero byte follows.
  EXPECT_EQ(Compress({}), (Bytes{0x00}));  // type bit 0, then the 7-bit end code 0000000

  bool read = false;
  const ArchiveReadFn source = [&](uint8_t*, std::size_t) -> int64_t {
    read = true;
    return 0;
  };
  const ArchiveWriteFn sink = [](const uint8_t*, std::size_t) { return true; };
  ArchiveDecoder decoder;
  // The source is said to hold one byte, yet with a recorded size of 0 there is nothing to decode
  // and the read callback must stay untouched.
  EXPECT_EQ(decoder.Decompress(source, 1, 0, sink, {}), kArchiveOk);
  EXPECT_FALSE(read);
}

TEST(ArchiveCoderRoundTrip, LargeInputStreamsThroughCallbacks) {
  // 64 MiB in 64 KiB segments: 2-4 KiB of text or noise, then a run of one byte (cheap to code,
  // so that the case stays fast in sanitizer builds while the window slides a thousand times
  // and positions pass 2^24).
  constexpr std::size_t kSize = 64u << 20;
  Bytes input;
  input.reserve(kSize);
  const Bytes text = TextBytes(1 << 20, 31);
  const Bytes noise = test::RandomBytes(1 << 16, 32);
  for (std::size_t seg = 0; input.size() < kSize; ++seg) {
    const Bytes& head = seg % 3 == 2 ? noise : text;
    // At most 2048 + 2047 bytes are taken from here, so keeping the start more than 4096 bytes
    // before the end keeps the copy inside `head`.
    const std::size_t from = (seg * 7919u) % (head.size() - 4096);
    input.insert(input.end(), head.begin() + from, head.begin() + from + 2048 + seg % 2048);
    // Rounds the size up to the next 64 KiB and fills the gap with one byte value that changes
    // from segment to segment. Segment 0 goes from 2048 to 65536 bytes, segment 1 from 67585 to
    // 131072. After 1024 segments the size is exactly kSize.
    input.resize((input.size() + 65535) / 65536 * 65536, static_cast<uint8_t>(seg * 37));
  }
  std::size_t offset = 0;
  const ArchiveReadFn source = [&](uint8_t* buf, std::size_t cap) -> int64_t {
    const std::size_t n = std::min(cap, input.size() - offset);
    std::memcpy(buf, input.data() + offset, n);
    offset += n;
    return static_cast<int64_t>(n);
  };
  Bytes packed;
  const ArchiveWriteFn sink = [&](const uint8_t* d, std::size_t n) {
    packed.insert(packed.end(), d, d + n);
    return true;
  };
  ArchiveEncoder encoder;
  uint64_t length = 0;
  uint64_t steps = 0;
  ASSERT_EQ(encoder.Compress(source, input.size(), sink, {nullptr, [&] { ++steps; }}, &length), kArchiveOk);
  // The reported length must agree with the number of bytes the sink received.
  EXPECT_EQ(length, packed.size());
  EXPECT_EQ(steps, kSize / kArchiveProgressStep);
  EXPECT_LT(packed.size(), input.size() / 10);

  std::size_t in_off = 0, checked = 0;
  bool same = true;
  const ArchiveReadFn packed_source = [&](uint8_t* buf, std::size_t cap) -> int64_t {
    const std::size_t n = std::min(cap, packed.size() - in_off);
    std::memcpy(buf, packed.data() + in_off, n);
    in_off += n;
    return static_cast<int64_t>(n);
  };
  const ArchiveWriteFn compare = [&](const uint8_t* d, std::size_t n) {
    // The bound is tested first, so output that is too long is not compared past the end of the
    // input. The sink accepts the data even after a mismatch, which lets decoding finish and the
    // total be checked as well.
    if (checked + n > input.size() || std::memcmp(d, input.data() + checked, n) != 0) same = false;
    checked += n;
    return true;
  };
  ArchiveDecoder decoder;
  ASSERT_EQ(decoder.Decompress(packed_source, packed.size(), input.size(), compare, {}), kArchiveOk);
  EXPECT_TRUE(same);
  EXPECT_EQ(checked, input.size());
}

TEST(ArchiveCoderRoundTrip, CodersAreReusableAcrossEntries) {
  ArchiveEncoder encoder;
  ArchiveDecoder decoder;
  // The order matters: an empty and a short entry follow a long one, so a window, table or counter
  // left over from the long entry would show up in the next.
  for (const Bytes& input :
       {TextBytes(100000, 41), Bytes{}, test::RandomBytes(5000, 42), TextBytes(200, 43)}) {
    // The read offsets are declared inside the loop, so the sources start at 0 for each entry even
    // though the coders live on.
    std::size_t off = 0;
    Bytes packed, restored;
    const ArchiveReadFn src = [&](uint8_t* b, std::size_t cap) -> int64_t {
      const std::size_t n = std::min(cap, input.size() - off);
      std::memcpy(b, input.data() + off, n);
      off += n;
      return static_cast<int64_t>(n);
    };
    const ArchiveWriteFn to_packed = [&](const uint8_t* d, std::size_t n) {
      packed.insert(packed.end(), d, d + n);
      return true;
    };
    ASSERT_EQ(encoder.Compress(src, input.size(), to_packed, {}, nullptr), kArchiveOk);
    // Comparing the streams and not just the restored bytes also catches leftover state that
    // changes the coding but still decodes.
    EXPECT_EQ(packed, Compress(input)) << "a reused encoder codes like a fresh one";
    std::size_t poff = 0;
    const ArchiveReadFn psrc = [&](uint8_t* b, std::size_t cap) -> int64_t {
      const std::size_t n = std::min(cap, packed.size() - poff);
      std::memcpy(b, packed.data() + poff, n);
      poff += n;
      return static_cast<int64_t>(n);
    };
    const ArchiveWriteFn to_restored = [&](const uint8_t* d, std::size_t n) {
      restored.insert(restored.end(), d, d + n);
      return true;
    };
    ASSERT_EQ(decoder.Decompress(psrc, packed.size(), input.size(), to_restored, {}), kArchiveOk);
    EXPECT_EQ(restored, input);
  }
}

// ---- The decoder against zlib's encoder -------------------------------------------------

TEST(ArchiveDecoder, ReadsZlibMadeBlocksInItsFraming) {
  // All three parts compress well. Deflate may store data that it cannot shrink, and ConvertHeader
  // has no form for a stored block.
  const Bytes text = Concat({TextBytes(300000, 51), BinaryBytes(100000, 52), RunOf(20000, 'q')});
  struct Case {
    const char* name;
    // The strategies lead zlib to different streams: Z_FIXED leaves out dynamic tables,
    // Z_HUFFMAN_ONLY leaves out matches, and Z_RLE limits matches to distance 1.
    int level, strategy, mem_level;
  } cases[] = {
      {"level 1", 1, Z_DEFAULT_STRATEGY, 8},
      {"level 6", 6, Z_DEFAULT_STRATEGY, 8},
      {"level 9 big blocks", 9, Z_DEFAULT_STRATEGY, 9},
      {"fixed codes", 6, Z_FIXED, 8},
      {"Huffman only", 6, Z_HUFFMAN_ONLY, 8},
      {"runs", 6, Z_RLE, 8},
      {"filtered", 6, Z_FILTERED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes ours = ZlibToOurs(ZlibDeflate(text, c.level, c.strategy, c.mem_level));
    Bytes restored;
    ASSERT_EQ(DecompressArchiveBuffer(ours, text.size(), &restored), kArchiveOk);
    EXPECT_TRUE(restored == text);
  }
}

// ---- The match stage --------------------------------------------------------------------

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Filler that shares no byte with ASCII fixtures, so it makes no matches with them.
Bytes Filler(std::size_t n, uint32_t seed) {
  Bytes b = test::RandomBytes(n, seed);
  // Setting the top bit moves the values to 0x80-0xFF. Matches of filler with other filler stay
  // possible.
  for (uint8_t& x : b) x |= 0x80;
  return b;
}

// The item coded at input offset `at`.
coder::LzItem ItemAt(const std::vector<coder::LzItem>& items, std::size_t at) {
  std::size_t pos = 0;
  for (const coder::LzItem& it : items) {
    if (pos == at) return it;
    // Offsets add up correctly because a literal has len 1. An offset inside a match is the start
    // of no item and is reported as a failure.
    pos += it.len;
  }
  ADD_FAILURE() << "no item starts at " << at;
  return {0, 0, 0};
}

TEST(ArchiveMatcher, ItemsRebuildTheInputWithinTheLimits) {
  for (const Bytes& input : {TextBytes(200000, 61), BinaryBytes(100000, 62),
                             Concat({test::RandomBytes(40000, 63), test::RandomBytes(40000, 63)})}) {
    Bytes rebuilt;
    for (const coder::LzItem& it : coder::MatchItems(input)) {
      if (it.dist == 0) {
        rebuilt.push_back(it.literal);
        continue;
      }
      ASSERT_GE(it.len, 3u);
      ASSERT_LE(it.len, 258u);
      ASSERT_GE(it.dist, 1u);
      ASSERT_LE(it.dist, 32768u);
      ASSERT_LE(it.dist, rebuilt.size());
      // Copied byte by byte because the source may overlap the output: with distance 1 and length
      // 258, each copied byte is the one appended just before. The checks above keep the index
      // from running below zero.
      for (uint32_t i = 0; i < it.len; ++i) rebuilt.push_back(rebuilt[rebuilt.size() - it.dist]);
    }
    EXPECT_TRUE(rebuilt == input);
  }
}

TEST(ArchiveMatcher, RunIsALiteralThenDistanceOneMatches) {
  const auto items = coder::MatchItems(RunOf(600, 'a'));
  // 600 bytes are one literal plus matches of 258, 258 and 83.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].dist, 0u);
  EXPECT_EQ(items[0].literal, 'a');
  EXPECT_EQ(items[1].len, 258u);  // the search stops at the longest possible match
  EXPECT_EQ(items[1].dist, 1u);
  EXPECT_EQ(items[2].len, 258u);
  EXPECT_EQ(items[3].len, 83u);
  EXPECT_EQ(items[3].dist, 1u);
}

TEST(ArchiveMatcher, LazyEvaluationPrefersALongerMatchAtTheNextByte) {
  // At "abcdefghijkl" the current match is "abc" (3), the next byte starts "bcdefghijkl" (11).
  const Bytes input =
      Concat({Str("abcX"), Filler(20, 1), Str("bcdefghijklY"), Filler(20, 2), Str("abcdefghijklZ")});
  const auto items = coder::MatchItems(input);
  // The last piece is 13 bytes long with its closing Z, so this is the offset of its 'a'.
  const std::size_t at = input.size() - 13;
  const coder::LzItem first = ItemAt(items, at);
  EXPECT_EQ(first.dist, 0u) << "literal 'a' instead of the 3-byte match";
  const coder::LzItem second = ItemAt(items, at + 1);
  EXPECT_EQ(second.len, 11u);
  // Counted back from the 'b': the 12 bytes of "bcdefghijklY", 20 bytes of filler and the 'a' make
  // 33.
  EXPECT_EQ(second.dist, 12u + 20 + 1);

  // A current match longer than 10 bytes is taken without looking further.
  const Bytes no_lazy = Concat({Str("abcdefghijkX"), Filler(20, 3), Str("bcdefghijklmnopqY"), Filler(20, 4),
                                Str("abcdefghijklmnopqZ")});
  const coder::LzItem taken = ItemAt(coder::MatchItems(no_lazy), no_lazy.size() - 18);
  // The next byte would start a match of 16 bytes, but the 11 bytes found here already exceed 10,
  // so that match is not considered.
  EXPECT_EQ(taken.len, 11u);
}

TEST(ArchiveMatcher, ThreeByteMatchesFartherThanTheLimitBecomeLiterals) {
  struct Case {
    std::size_t gap;   // filler bytes between the two copies of "abc"
    std::size_t tail;  // filler after, to reach a size class
    bool match;
  } cases[] = {
      {505, 0, true},       // distance 509 <= 512 for inputs below 16 384 bytes
      {510, 0, false},      // distance 514
      {250, 20000, true},   // distance 254 <= 256 for larger inputs
      {300, 20000, false},  // distance 304
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    // Q and R differ, which ends the match after three bytes. The second "abc" starts at 4 + gap,
    // and as the first starts at 0, that is also the distance.
    const Bytes input = Concat({Str("abcQ"), Filler(c.gap, 5), Str("abcR"), Filler(c.tail, 6)});
    const coder::LzItem it = ItemAt(coder::MatchItems(input), 4 + c.gap);
    EXPECT_EQ(it.dist != 0, c.match);
    if (c.match) {
      EXPECT_EQ(it.len, 3u);
    }
  }
}

TEST(ArchiveMatcher, LongRepeatsOfOneByteFarBackAreNotCopied) {
  // Eleven 'k' bytes far back: refused as a match, so a literal and a distance-1 match follow.
  const Bytes input = Concat({RunOf(11, 'k'), Str("Q"), Filler(100, 7), Str("W"), RunOf(11, 'k'), Str("E")});
  const auto items = coder::MatchItems(input);
  // This is the offset of the second run. The W before it rules out distance 1 for its first byte,
  // so only the far copy could match there.
  const std::size_t at = 11 + 1 + 100 + 1;
  EXPECT_EQ(ItemAt(items, at).dist, 0u);
  const coder::LzItem next = ItemAt(items, at + 1);
  EXPECT_EQ(next.dist, 1u);
  EXPECT_EQ(next.len, 10u);
  // Ten of them are short enough to be copied from far back.
  const Bytes ten = Concat({RunOf(10, 'k'), Str("Q"), Filler(100, 7), Str("W"), RunOf(10, 'k'), Str("E")});
  const coder::LzItem copied = ItemAt(coder::MatchItems(ten), 10 + 1 + 100 + 1);
  EXPECT_EQ(copied.len, 10u);
  // The first run starts at offset 0, so the distance equals the offset of the second: 10 + 1 +
  // 100 + 1.
  EXPECT_EQ(copied.dist, 112u);
}

TEST(ArchiveMatcher, OneMoreByteIsNotWorthGoingFarBack) {
  // Near copy of 5 bytes, far copy (about 23 000 bytes further back) of 6 or 7 bytes.
  struct Case {
    std::string far;
    uint32_t expected_len;
  } cases[] = {{"mnopqrX", 5}, {"mnopqrsX", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.far);
    const Bytes input =
        Concat({Str(c.far), Filler(23000, 8), Str("mnopqY"), Filler(100, 9), Str("mnopqrsZ")});
    // The last piece has 8 bytes. The near copy lies 6 + 100 = 106 bytes back and matches 5; the
    // far one lies over 23100 back. One byte gained does not pay for that distance, two do.
    const coder::LzItem it = ItemAt(coder::MatchItems(input), input.size() - 8);
    EXPECT_EQ(it.len, c.expected_len);
  }
}

TEST(ArchiveMatcher, DistancesReachExactly32768) {
  const Bytes piece = Str("0123456789abcdef");
  // The two copies of the 16-byte piece are 16 + gap apart: 32768, which is still reachable, and
  // 32769, which is one too far and leaves a literal.
  for (std::size_t gap : {32768u - 16u, 32769u - 16u}) {
    SCOPED_TRACE(gap);
    const Bytes input = Concat({piece, Filler(gap, 10), piece});
    const coder::LzItem it = ItemAt(coder::MatchItems(input), 16 + gap);
    if (16 + gap <= 32768) {
      EXPECT_EQ(it.dist, 32768u);
      EXPECT_EQ(it.len, 16u);
    } else {
      EXPECT_EQ(it.dist, 0u);
    }
  }
}

// ---- Corrupt and hostile streams --------------------------------------------------------

// Decodes `stream` claiming `size` bytes, with a sink that records how much was written.
struct DecodeResult {
  int rc;
  uint64_t written;
  uint64_t requested;  // bytes the decoder asked its source for
};

// The compressed length is passed apart from the stream, so a test can claim fewer bytes than the
// source could deliver.
DecodeResult Decode(const Bytes& stream, uint64_t compressed_length, uint64_t size) {
  DecodeResult r{0, 0, 0};
  std::size_t off = 0;
  const ArchiveReadFn src = [&](uint8_t* b, std::size_t cap) -> int64_t {
    // Counts what was asked for and not what was delivered, so asking for too much shows even when
    // the source has run dry.
    r.requested += cap;
    const std::size_t n = std::min(cap, stream.size() - off);
    std::memcpy(b, stream.data() + off, n);
    off += n;
    return static_cast<int64_t>(n);
  };
  const ArchiveWriteFn sink = [&](const uint8_t*, std::size_t n) {
    r.written += n;
    return true;
  };
  ArchiveDecoder decoder;
  r.rc = decoder.Decompress(src, compressed_length, size, sink, {});
  return r;
}

TEST(ArchiveDecoderBadInput, TruncatedStreamsFail) {
  for (const Bytes& input : {TextBytes(250, 71), TextBytes(70000, 72), test::RandomBytes(3000, 73)}) {
    const Bytes packed = Compress(input);
    const Transcoded t = OursThroughZlib(packed, input.size());
    ASSERT_TRUE(t.ok);
    const uint64_t needed = (t.end_bit + 7) / 8;  // the trailing zero byte is not needed
    // Short streams are cut at every byte, longer ones at evenly spaced places, which keeps it
    // below 600 cuts per input. The first cut leaves an empty stream.
    const uint64_t step = std::max<uint64_t>(1, needed / 300);
    for (uint64_t cut = 0; cut < needed; cut += step) {
      const Bytes part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
      const DecodeResult r = Decode(part, cut, input.size());
      EXPECT_EQ(r.rc, kArchiveBadData) << "cut at " << cut;
      EXPECT_LE(r.written, input.size());
    }
    // The recorded compressed length bounds the reading even when more bytes follow.
    const DecodeResult r = Decode(packed, needed - 1, input.size());
    EXPECT_EQ(r.rc, kArchiveBadData);
    EXPECT_LE(r.requested, needed - 1);
    // The bytes that hold the blocks are enough; if the encoder added a zero byte after them, it
    // is left out here.
    EXPECT_EQ(Decode(packed, needed, input.size()).rc, kArchiveOk);
  }
}

TEST(ArchiveDecoderBadInput, FlippedBitsFailOrDecodeNeverPastTheSize) {
  const Bytes input = Concat({TextBytes(6000, 81), BinaryBytes(3000, 82)});
  const Bytes packed = Compress(input);
  std::mt19937 gen(83);
  int failures = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    Bytes bad = packed;
    const int flips = 1 + static_cast<int>(gen() % 3);
    // Two flips may hit the same bit and undo each other, so a trial can end up with the undamaged
    // stream.
    for (int f = 0; f < flips; ++f) bad[gen() % bad.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
    const DecodeResult r = Decode(bad, bad.size(), input.size());
    ASSERT_LE(r.written, input.size());
    ASSERT_LE(r.requested, bad.size());
    if (r.rc == kArchiveOk)
      ASSERT_EQ(r.written, input.size());
    else {
      ASSERT_EQ(r.rc, kArchiveBadData);
      ++failures;
    }
  }
  EXPECT_GT(failures, 500) << "most damaged streams must be detected";
}

TEST(ArchiveDecoderBadInput, WrongRecordedSizesFail) {
  const Bytes input = TextBytes(50000, 91);
  const Bytes packed = Compress(input);
  // With a size that is too small a block yields more than was recorded; with one that is too
  // large the stream ends before the size is reached. Both must be reported as bad data.
  for (uint64_t size : {uint64_t{49999}, uint64_t{1}, uint64_t{50001}, uint64_t{1} << 40}) {
    SCOPED_TRACE(size);
    const DecodeResult r = Decode(packed, packed.size(), size);
    EXPECT_EQ(r.rc, kArchiveBadData);
    EXPECT_LE(r.written, size);
  }
}

// Builds a stream from (value, bit count) fields, least significant bit first.
Bytes Fields(std::initializer_list<std::pair<uint32_t, int>> fields) {
  BitOut out;
  for (auto [v, n] : fields) out.Put(v, n);
  // Sixteen zero bits give the decoder something to read after the last field of the case.
  out.Put(0, 16);
  return out.b;
}

// A fixed code, sent most significant bit first.
std::pair<uint32_t, int> FixedCode(int symbol) {
  // These are deflate's fixed codes: four ranges of symbols with 8, 9, 7 and 8 bits, numbered
  // upward within each range. 'A' is 65, so its code is 0x30 + 65 = 0x71 in 8 bits.
  uint32_t code;
  int bits;
  if (symbol < 144)
    code = 0x30 + symbol, bits = 8;
  else if (symbol < 256)
    code = 0x190 + (symbol - 144), bits = 9;
  else if (symbol < 280)
    code = symbol - 256, bits = 7;
  else
    code = 0xC0 + (symbol - 280), bits = 8;
  // Put writes the lowest bit first while Huffman codes go out highest bit first, so the code is
  // mirrored: 0x71 becomes 0x8E.
  return {cipher::ReverseBits(code, bits), bits};
}

TEST(ArchiveDecoderBadInput, InvalidSymbolsAndTablesAreRefused) {
  struct Case {
    const char* name;
    // In the fixed-code cases, symbol 258 copies 4 bytes and distance code 0 means distance 1, so
    // 'A' and the copy give 5 bytes. Distance code 1 means 2, which reaches before the single byte
    // written. Symbol 286 and distance code 30 have fixed codes but no meaning.
    Bytes stream;
    // In the dynamic cases HLIT 30 would mean 257 + 30 = 287 literal/length codes and HDIST 30
    // would mean 31 distance codes, over the limits of 286 and 30.
    uint64_t size;
    // HCLEN 0 sends four fields, in our order for code lengths 0, 18, 17 and 16. Fields 0, 1, 0, 1
    // thus give 18 and 16 one bit each: bit 0 is 16, bit 1 is 18. An 18 with extra value 127
    // stands for 138 zeros and with 109 for 120, together the 258 lengths of 257 + 1 codes.
    int rc;
  } cases[] = {
      {"good fixed literal", Fields({{0, 1}, FixedCode('A'), FixedCode(256)}), 1, kArchiveOk},
      {"good fixed copy", Fields({{0, 1}, FixedCode('A'), FixedCode(258), {0, 5}, FixedCode(256)}), 5,
       kArchiveOk},
      {"copy before the start",
       Fields({{0, 1}, FixedCode('A'), FixedCode(257), {cipher::ReverseBits(1, 5), 5}, FixedCode(256)}), 4,
       kArchiveBadData},
      {"length code 286", Fields({{0, 1}, FixedCode('A'), FixedCode(286), FixedCode(256)}), 9,
       kArchiveBadData},
      {"distance code 30", Fields({{0, 1}, FixedCode('A'), FixedCode(257), {cipher::ReverseBits(30, 5), 5}}),
       4, kArchiveBadData},
      {"literal past the size", Fields({{0, 1}, FixedCode('A'), FixedCode('B'), FixedCode(256)}), 1,
       kArchiveBadData},
      {"copy past the size", Fields({{0, 1}, FixedCode('A'), FixedCode(258), {0, 5}, FixedCode(256)}), 4,
       kArchiveBadData},
      {"HLIT 30", Fields({{1, 1}, {30, 5}, {0, 5}, {15, 4}}), 1, kArchiveBadData},
      {"HDIST 30", Fields({{1, 1}, {0, 5}, {30, 5}, {15, 4}}), 1, kArchiveBadData},
      // Code-length codes: 19 fields, all 1 bit long: over-subscribed.
      {"over-subscribed code lengths",
       Fields({{1, 1}, {0, 5}, {0, 5}, {15, 4}, {1, 3}, {1, 3}, {1, 3}, {1, 3},
               {1, 3}, {1, 3}, {1, 3}, {1, 3},  {1, 3}, {1, 3}, {1, 3}, {1, 3},
               {1, 3}, {1, 3}, {1, 3}, {1, 3},  {1, 3}, {1, 3}, {1, 3}}),
       1, kArchiveBadData},
      // Code lengths 16 (repeat) and 18 get one bit each; the sequence starts with a repeat.
      {"repeat with nothing before",
       Fields({{1, 1}, {0, 5}, {0, 5}, {0, 4}, {0, 3}, {1, 3}, {0, 3}, {1, 3}, {0, 1}, {0, 2}}), 1,
       kArchiveBadData},
      // Only zeros (18 x 138, 18 x 120): no code for the end of the block.
      {"no end-of-block code",
       Fields({{1, 1},
               {0, 5},
               {0, 5},
               {0, 4},
               {0, 3},
               {1, 3},
               {0, 3},
               {1, 3},
               {1, 1},
               {127, 7},
               {1, 1},
               {109, 7}}),
       1, kArchiveBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(DecompressArchiveBuffer(c.stream, c.size, &out), c.rc);
    // Holds for the refused streams too: output made before the error must not exceed the recorded
    // size.
    EXPECT_LE(out.size(), c.size);
    if (c.rc == kArchiveOk) {
      EXPECT_EQ(out.size(), c.size);
    }
  }
}

TEST(ArchiveCoderErrors, ReadAndWriteFailuresAreReported) {
  const Bytes input = TextBytes(200000, 101);
  const Bytes packed = Compress(input);
  const ArchiveWriteFn ok_sink = [](const uint8_t*, std::size_t) { return true; };
  int writes = 0;
  // Accepts two pieces and refuses the third, so the failure comes in the middle of the output.
  const ArchiveWriteFn failing_sink = [&](const uint8_t*, std::size_t) { return ++writes < 3; };
  std::size_t off = 0;
  const ArchiveReadFn short_source = [&](uint8_t* b, std::size_t cap) -> int64_t {
    // Delivers 1000 bytes in all and then 0, however large the buffer is. An entry announced with
    // 5000 bytes therefore ends early, which the encoder must report as a failed read.
    const std::size_t n = std::min(cap, std::size_t{1000} - std::min<std::size_t>(off, 1000));
    std::memset(b, 'x', n);
    off += n;
    return static_cast<int64_t>(n);
  };
  const ArchiveReadFn error_source = [](uint8_t*, std::size_t) -> int64_t { return -1; };
  std::size_t poff = 0;
  const ArchiveReadFn packed_source = [&](uint8_t* b, std::size_t cap) -> int64_t {
    const std::size_t n = std::min(cap, packed.size() - poff);
    std::memcpy(b, packed.data() + poff, n);
    poff += n;
    return static_cast<int64_t>(n);
  };
  std::size_t ioff = 0;
  const ArchiveReadFn input_source = [&](uint8_t* b, std::size_t cap) -> int64_t {
    const std::size_t n = std::min(cap, input.size() - ioff);
    std::memcpy(b, input.data() + ioff, n);
    ioff += n;
    return static_cast<int64_t>(n);
  };

  ArchiveEncoder encoder;
  uint64_t length = 99;
  EXPECT_EQ(encoder.Compress(short_source, 5000, ok_sink, {}, &length), kArchiveReadFailed);
  EXPECT_EQ(encoder.Compress(error_source, 5000, ok_sink, {}, &length), kArchiveReadFailed);
  EXPECT_EQ(encoder.Compress(error_source, kArchiveMaxEntrySize + 1, ok_sink, {}, &length),
            kArchiveReadFailed);
  // The encoder hands its output over in few large pieces: a refusal of the first or of the
  // last one is reported.
  for (int fail_at : {1, 2}) {
    int calls = 0;
    const ArchiveWriteFn refusing = [&](const uint8_t*, std::size_t) { return ++calls < fail_at; };
    // The source is shared by both rounds and must start again at the beginning of the input.
    ioff = 0;
    EXPECT_EQ(encoder.Compress(input_source, input.size(), refusing, {}, &length), kArchiveWriteFailed);
    // Equality shows that the encoder stops calling the sink after a refusal, and that it delivers
    // at least two pieces for this input.
    EXPECT_EQ(calls, fail_at);
  }

  ArchiveDecoder decoder;
  EXPECT_EQ(decoder.Decompress(error_source, packed.size(), input.size(), ok_sink, {}), kArchiveReadFailed);
  writes = 0;
  EXPECT_EQ(decoder.Decompress(packed_source, packed.size(), input.size(), failing_sink, {}),
            kArchiveWriteFailed);
}

// ---- Progress and cancel ----------------------------------------------------------------

TEST(ArchiveCoderProgress, PollsBeforeEverySymbolAndCancelStops) {
  const Bytes input = TextBytes(120000, 111);
  // The match stage gives the expected count, one poll per literal or match coded.
  const std::size_t items = coder::MatchItems(input).size();
  int polls = 0;
  ArchiveProgress counting{[&] {
                             ++polls;
                             return false;
                           },
                           nullptr};
  Bytes packed;
  ASSERT_EQ(CompressArchiveBuffer(input, &packed, counting), kArchiveOk);
  EXPECT_EQ(static_cast<std::size_t>(polls), items);

  polls = 0;
  Bytes restored;
  ASSERT_EQ(DecompressArchiveBuffer(packed, input.size(), &restored, counting), kArchiveOk);
  EXPECT_GT(static_cast<std::size_t>(polls), items) << "one poll per symbol, end codes included";

  for (int cancel_at : {1, 500, 5000}) {
    SCOPED_TRACE(cancel_at);
    int n = 0;
    // The poll returns true just once, at the chosen call. That `n` still equals cancel_at
    // afterwards shows that no poll follows the cancel.
    ArchiveProgress cancel{[&] { return ++n == cancel_at; }, nullptr};
    Bytes out;
    EXPECT_EQ(CompressArchiveBuffer(input, &out, cancel), kArchiveCancelled);
    EXPECT_EQ(n, cancel_at);
    // The callback captures `n` by reference, so the count must restart before the decoder uses
    // it.
    n = 0;
    EXPECT_EQ(DecompressArchiveBuffer(packed, input.size(), &out, cancel), kArchiveCancelled);
    EXPECT_EQ(n, cancel_at);
    EXPECT_LT(out.size(), input.size());
  }
}

// ---- Huffman code lengths ---------------------------------------------------------------

// Total bits and longest code of an unlimited Huffman code for `freq` (a reference).
std::pair<uint64_t, int> Huffman(const std::vector<uint32_t>& freq) {
  struct Node {
    uint64_t weight;
    int depth;  // height of the subtree
  };
  auto heavier = [](const Node& a, const Node& b) { return a.weight > b.weight; };
  std::priority_queue<Node, std::vector<Node>, decltype(heavier)> q(heavier);
  for (uint32_t f : freq)
    if (f) q.push({f, 0});
  // A single symbol still needs one bit, whereas the merge loop would count none. At least one
  // weight must be non-zero, because the result is read from the top of the queue.
  if (q.size() == 1) return {q.top().weight, 1};
  uint64_t cost = 0;
  while (q.size() > 1) {
    const Node a = q.top();
    q.pop();
    const Node b = q.top();
    q.pop();
    // A merge puts all symbols below it one bit deeper, so the sum of the merged weights is the
    // total bit count. Weights 1, 1 and 2 merge to 2 and then 4, cost 6, the same as lengths 2, 2
    // and 1.
    cost += a.weight + b.weight;
    q.push({a.weight + b.weight, std::max(a.depth, b.depth) + 1});
  }
  return {cost, q.top().depth};
}

TEST(ArchiveHuffman, LengthsAreCompleteLimitedAndOptimal) {
  std::mt19937 gen(121);
  struct Case {
    // 286, 30 and 19 are the sizes of deflate's literal/length, distance and code-length
    // alphabets, with their length limits of 15, 15 and 7.
    int n, limit;
    bool skewed;
  } cases[] = {{286, 15, false}, {286, 15, true}, {30, 15, true},
               {19, 7, false},   {19, 7, true},   {2, 15, false}};
  for (const Case& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint32_t> freq(c.n);
      // About a quarter of the symbols stay unused, except in the two-symbol case. The skewed
      // weights double from symbol to symbol up to 2^30, so each roughly matches the sum of those
      // before it and the unlimited tree becomes a long chain.
      for (int i = 0; i < c.n; ++i) {
        if (gen() % 4 == 0 && c.n > 2) continue;
        // Skewed: Fibonacci-like weights force lengths past the limit without limiting.
        freq[i] = c.skewed ? static_cast<uint32_t>(std::min<uint64_t>(1ull << std::min(i, 30), 1u << 30)) +
                                 gen() % 3
                           : 1 + gen() % 1000;
      }
      // With a single used symbol the code would be one bit long and the sum below would stop at
      // 1/2, so at least two are ensured.
      if (std::count_if(freq.begin(), freq.end(), [](uint32_t f) { return f; }) < 2) freq[0] = freq[1] = 1;
      std::vector<uint8_t> len(c.n);
      cipher::BuildLimitedLengths(freq.data(), c.n, c.limit, len.data());
      // The Kraft sum: a complete prefix code adds up to exactly 1, as lengths 1, 2 and 2 do with
      // 1/2 + 1/4 + 1/4. More than 1 could not be decoded, less would waste codes. Powers of two
      // this small add without rounding in a double.
      double kraft = 0;
      uint64_t cost = 0;
      for (int i = 0; i < c.n; ++i) {
        EXPECT_EQ(len[i] == 0, freq[i] == 0);
        EXPECT_LE(len[i], c.limit);
        if (len[i]) kraft += std::ldexp(1.0, -len[i]);
        cost += uint64_t{freq[i]} * len[i];
      }
      EXPECT_DOUBLE_EQ(kraft, 1.0);
      const auto [best, depth] = Huffman(freq);
      // No prefix code beats the unlimited one, so this holds whether or not the limit binds.
      // Equality is required only when the unlimited tree already fits the limit.
      EXPECT_GE(cost, best);
      if (depth <= c.limit) {
        EXPECT_EQ(cost, best) << "the limit does not bind here";
      }
      if (c.skewed) {
        EXPECT_GT(depth, c.limit) << "the fixture must force the limit";
      }
      std::vector<uint16_t> codes(c.n);
      EXPECT_TRUE(cipher::BuildReversedCodes(len.data(), c.n, codes.data()));
    }
  }
  // One used symbol gets a one-bit code, not a length of 0, which would mark it as unused.
  const uint32_t one[3] = {0, 7, 0};
  uint8_t one_len[3];
  cipher::BuildLimitedLengths(one, 3, 15, one_len);
  EXPECT_EQ(one_len[1], 1);
}

}  // namespace
}  // namespace zk::protect
