// The raw-deflate inflater against zlib: streams zlib writes (every level and strategy,
// flushes, preset dictionaries) and streams written bit by bit here (stored blocks at the
// size limits, the farthest distance, the longest match, codes at the edges), fed and
// drained in pieces of every size; and damaged streams that zlib refuses, refused too.
#include "cipher/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "oracle.h"
#include "support/scratch.h"

namespace zk::cipher {
namespace {

using test::Bytes;

Bytes Text(std::size_t n, uint32_t seed = 7) {
  static const char* words[] = {"the ",   "volume ", "chunk ",  "entry ", "of ",     "container ",
                                "zark ",  "header ", "stream ", "and ",   "window ", "a ",
                                "block ", "key ",    "\n",      "file ",  "name ",   "size "};
  Bytes b;
  b.reserve(n + 16);
  uint32_t x = seed;
  while (b.size() < n) {
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % std::size(words)];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// zlib's raw deflate of data; a flush of the given kind after each of the `cuts`.
Bytes ZlibDeflate(const Bytes& data, int level, int strategy, int flush = Z_NO_FLUSH,
                  std::vector<std::size_t> cuts = {}, const Bytes& dict = {}) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  if (!dict.empty()) deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size()));
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 * (cuts.size() + 1) + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  cuts.push_back(data.size());
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(cut - at);
    const bool last = cut == data.size();
    EXPECT_EQ(deflate(&z, last ? Z_FINISH : flush), last ? Z_STREAM_END : Z_OK);
    at = cut;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Verdict {
  bool done = false, bad = false;
  Bytes out;
  std::size_t used = 0;
};

// zlib's raw inflate of the whole stream.
Verdict ZlibInflate(const Bytes& stream, const Bytes& dict = {}) {
  Verdict v;
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  if (!dict.empty()) inflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size()));
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  uint8_t buf[65536];
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    v.out.insert(v.out.end(), buf, buf + (sizeof buf - z.avail_out));
    if (rc == Z_STREAM_END) v.done = true;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) v.bad = true;
    if (rc != Z_OK) break;
  }
  v.used = stream.size() - z.avail_in;
  inflateEnd(&z);
  return v;
}

// Ours, fed inPiece bytes at a time (0: all at once) and drained outPiece bytes at a time.
Verdict Inflate(const Bytes& stream, std::size_t inPiece, std::size_t outPiece, const Bytes& dict = {}) {
  Verdict v;
  Inflater inf;
  if (!dict.empty()) {
    EXPECT_TRUE(inf.SetWindow(dict.data(), dict.size()));
  }
  Bytes buf(outPiece ? outPiece : 1 << 20);
  std::size_t fed = 0;
  for (std::size_t calls = 0;; ++calls) {
    if (inf.avail_in == 0 && fed < stream.size()) {
      const std::size_t n = inPiece ? std::min(inPiece, stream.size() - fed) : stream.size() - fed;
      inf.next_in = stream.data() + fed;
      inf.avail_in = n;
      fed += n;
    }
    inf.next_out = buf.data();
    inf.avail_out = buf.size();
    const Inflater::Result r = inf.Run();
    v.out.insert(v.out.end(), buf.data(), inf.next_out);
    if (r == Inflater::Result::kDone) v.done = true;
    if (r == Inflater::Result::kBadData) {
      v.bad = true;
      EXPECT_STRNE(inf.reason(), "");
      EXPECT_EQ(inf.Run(), Inflater::Result::kBadData) << "a refusal sticks";
    }
    if (r != Inflater::Result::kNeedMore) break;
    // Out of input with room left over: the stream is cut short.
    if (inf.avail_in == 0 && fed == stream.size() && inf.avail_out > 0) break;
    if (calls > 100'000'000) {
      ADD_FAILURE() << "no progress";
      break;
    }
  }
  v.used = fed - inf.avail_in;
  EXPECT_EQ(inf.total_out(), v.out.size());
  return v;
}

// Decodes in every piece pattern and compares each with zlib's verdict and output.
void ExpectLikeZlib(const Bytes& stream, const Bytes& dict = {}, bool smallPieces = true) {
  const Verdict want = ZlibInflate(stream, dict);
  struct Pieces {
    std::size_t in, out;
  };
  std::vector<Pieces> pieces = {{0, 0}, {4093, 65537}, {0, 300}};
  if (smallPieces) pieces.insert(pieces.end(), {{1, 0}, {0, 1}, {1, 1}, {7, 13}, {13, 7}});
  for (const Pieces& p : pieces) {
    SCOPED_TRACE(testing::Message() << "in pieces of " << p.in << ", out pieces of " << p.out);
    const Verdict got = Inflate(stream, p.in, p.out, dict);
    EXPECT_EQ(got.done, want.done);
    EXPECT_EQ(got.bad, want.bad);
    // Everything before a fault comes out too, in any size of output pieces.
    EXPECT_TRUE(got.out == want.out) << "output differs (" << got.out.size() << " vs " << want.out.size()
                                     << " bytes)";
    if (want.done) {
      EXPECT_EQ(got.used, want.used);
    }
  }
}

// Writes deflate bits, least significant first; Huffman codes go most significant bit first.
class BitWriter {
 public:
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) PutBit((value >> i) & 1);
  }
  void PutCode(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) PutBit((code >> i) & 1);
  }
  void Align() {
    while (bit_ != 0) PutBit(0);
  }
  void Bytes_(const Bytes& b) {
    Align();
    bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  Bytes Done() {
    Align();
    return bytes_;
  }

  // Fixed-code symbols.
  void FixedLitLen(unsigned sym) {
    if (sym < 144)
      PutCode(0x30 + sym, 8);
    else if (sym < 256)
      PutCode(0x190 + sym - 144, 9);
    else if (sym < 280)
      PutCode(sym - 256, 7);
    else
      PutCode(0xC0 + sym - 280, 8);
  }
  void FixedMatch(unsigned len, unsigned dist) {
    static const unsigned lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned s = 28;
    while (lbase[s] > len) --s;
    FixedLitLen(257 + s);
    Put(len - lbase[s], lext[s]);
    unsigned d = 0, base = 1;
    for (;; ++d) {
      const unsigned extra = d < 4 ? 0 : d / 2 - 1;
      if (dist < base + (1u << extra)) {
        PutCode(d, 5);
        Put(dist - base, extra);
        break;
      }
      base += 1u << extra;
    }
  }

 private:
  void PutBit(unsigned b) {
    if (bit_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (b << bit_));
    bit_ = (bit_ + 1) & 7;
  }
  Bytes bytes_;
  unsigned bit_ = 0;
};

void StoredBlock(BitWriter& w, const Bytes& data, bool final) {
  w.Put(final, 1);
  w.Put(0, 2);
  w.Align();
  const unsigned n = static_cast<unsigned>(data.size());
  w.Put(n, 16);
  w.Put(~n & 0xffff, 16);
  w.Bytes_(data);
}

// Canonical codes for a set of lengths, as the format assigns them.
std::vector<uint32_t> Canonical(const std::vector<unsigned>& lens) {
  unsigned count[16] = {}, next[16] = {};
  for (unsigned l : lens) ++count[l];
  count[0] = 0;
  for (unsigned l = 1, code = 0; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
  std::vector<uint32_t> codes(lens.size());
  for (std::size_t s = 0; s < lens.size(); ++s)
    if (lens[s]) codes[s] = next[lens[s]]++;
  return codes;
}

// The header of a dynamic block: HLIT/HDIST/HCLEN as given, the code-length code's lengths
// (by symbol), then the code-length symbols with their extra bits.
struct CodeLenSym {
  unsigned sym, extra = 0;
};
void DynamicHeader(BitWriter& w, bool final, unsigned nlen, unsigned ndist,
                   const std::vector<unsigned>& clLens, const std::vector<CodeLenSym>& syms,
                   unsigned ncode = 19) {
  static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Put(final, 1);
  w.Put(2, 2);
  w.Put(nlen - 257, 5);
  w.Put(ndist - 1, 5);
  w.Put(ncode - 4, 4);
  for (unsigned i = 0; i < ncode; ++i) w.Put(clLens[order[i]], 3);
  const std::vector<uint32_t> codes = Canonical(clLens);
  for (const CodeLenSym& s : syms) {
    w.PutCode(codes[s.sym], clLens[s.sym]);
    if (s.sym == 16) w.Put(s.extra, 2);
    if (s.sym == 17) w.Put(s.extra, 3);
    if (s.sym == 18) w.Put(s.extra, 7);
  }
}

// Code-length symbols sending the given lengths plainly, with a complete code-length code
// (13 codes of 4 bits, 6 of 5).
std::vector<CodeLenSym> Plain(const std::vector<unsigned>& lens) {
  std::vector<CodeLenSym> out;
  for (unsigned l : lens) out.push_back({l});
  return out;
}
const std::vector<unsigned> kFlatCodeLenCode = [] {
  std::vector<unsigned> v(19, 5);
  std::fill(v.begin(), v.begin() + 13, 4u);
  return v;
}();

TEST(Inflate, ZlibStreamsOfEveryLevelAndStrategy) {
  const Bytes text = Text(300000);
  const Bytes random = test::RandomBytes(70000, 5);
  Bytes runs(100000);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<uint8_t>((i / 1000) % 3);
  struct Case {
    const char* name;
    const Bytes* data;
    int level, strategy;
  };
  std::vector<Case> cases;
  for (int level = 0; level <= 9; ++level) cases.push_back({"text", &text, level, Z_DEFAULT_STRATEGY});
  for (int level : {1, 6, 9}) cases.push_back({"random", &random, level, Z_DEFAULT_STRATEGY});
  for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    cases.push_back({"text", &text, 6, strategy});
    cases.push_back({"runs", &runs, 6, strategy});
  }
  cases.push_back({"runs", &runs, 9, Z_DEFAULT_STRATEGY});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " level " << c.level << " strategy " << c.strategy);
    const Bytes stream = ZlibDeflate(*c.data, c.level, c.strategy);
    ASSERT_EQ(ZlibInflate(stream).out, *c.data);
    ExpectLikeZlib(stream, {}, c.level == 6 || c.strategy != Z_DEFAULT_STRATEGY);
  }
}

TEST(Inflate, FlushesDictionariesAndEmptyInput) {
  const Bytes text = Text(200000, 3);
  for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK}) {
    SCOPED_TRACE(testing::Message() << "flush " << flush);
    ExpectLikeZlib(ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, flush, {1, 2, 1000, 1001, 77777, 150000}));
  }
  // A block primed with the 32 KiB before it, as a parallel writer makes them; a dictionary
  // longer than the window (only its tail counts) and a short one.
  const Bytes before = Text(50000, 11);
  const Bytes block = Bytes(before.end() - 20000, before.end());  // all of it matches far back
  for (std::size_t dictSize : {std::size_t{50000}, std::size_t{32768}, std::size_t{100}}) {
    SCOPED_TRACE(testing::Message() << "dictionary of " << dictSize);
    const Bytes dict(before.end() - static_cast<std::ptrdiff_t>(dictSize), before.end());
    const Bytes stream = ZlibDeflate(block, 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, {}, dict);
    ExpectLikeZlib(stream, dict);
    if (dictSize >= 32768) {
      EXPECT_TRUE(Inflate(stream, 0, 0).bad) << "without its history";
    }
  }
  ExpectLikeZlib(ZlibDeflate({}, 6, Z_DEFAULT_STRATEGY));
  ExpectLikeZlib(ZlibDeflate({}, 0, Z_DEFAULT_STRATEGY));
  ExpectLikeZlib(ZlibDeflate(Bytes(1, 'x'), 9, Z_DEFAULT_STRATEGY));
}

TEST(Inflate, HandWrittenStreamsAtTheLimits) {
  const Bytes random = test::RandomBytes(65535, 9);
  std::vector<std::pair<const char*, Bytes>> streams;
  {
    BitWriter w;  // stored blocks of 0, 65535 and 1 bytes, then an empty fixed block
    StoredBlock(w, {}, false);
    StoredBlock(w, random, false);
    StoredBlock(w, {42}, false);
    w.Put(1, 1);
    w.Put(1, 2);
    w.FixedLitLen(256);
    streams.emplace_back("stored sizes", w.Done());
  }
  {
    BitWriter w;  // 32768 literals, then matches reaching exactly 32768 back, 258 long
    w.Put(1, 1);
    w.Put(1, 2);
    for (std::size_t i = 0; i < 32768; ++i) w.FixedLitLen(random[i] % 256);
    for (int i = 0; i < 300; ++i) w.FixedMatch(258, 32768);
    w.FixedMatch(3, 32768);
    for (unsigned len = 3; len <= 258; ++len) w.FixedMatch(len, 1 + len * 97 % 32768);
    for (unsigned dist = 1; dist <= 20; ++dist) w.FixedMatch(30 + dist, dist);
    w.FixedLitLen(256);
    streams.emplace_back("far and long", w.Done());
  }
  {
    BitWriter w;  // a stored block after a fixed block, the match straddling nothing
    w.Put(0, 1);
    w.Put(1, 2);
    w.FixedLitLen('a');
    w.FixedMatch(258, 1);
    w.FixedLitLen(256);
    StoredBlock(w, Bytes(5, 'b'), true);
    streams.emplace_back("fixed then stored", w.Done());
  }
  {
    // A dynamic block whose literal/length code is a lone one-bit code (end of block) and
    // whose distance code is empty: an empty block zlib accepts.
    BitWriter w;
    std::vector<unsigned> lens(257 + 1, 0);
    lens[256] = 1;
    DynamicHeader(w, false, 257, 1, kFlatCodeLenCode, Plain(lens));
    w.PutCode(0, 1);
    // Then one with codes of every length up to 15 (long codes go through subtables).
    std::vector<unsigned> deep(286 + 30, 0);
    for (unsigned s = 0; s < 14; ++s) deep[s] = s + 1;  // 1..14
    deep[14] = 15;
    deep[256] = 15;  // completes the code
    for (unsigned d = 0; d < 30; ++d) deep[286 + d] = d < 2 ? 1 : 0;
    DynamicHeader(w, true, 286, 30, kFlatCodeLenCode, Plain(deep));
    const std::vector<unsigned> lit(deep.begin(), deep.begin() + 286);
    const std::vector<uint32_t> codes = Canonical(lit);
    for (unsigned s = 0; s < 15; ++s) w.PutCode(codes[s], lit[s]);
    w.PutCode(codes[256], lit[256]);
    streams.emplace_back("lone code and deep code", w.Done());
  }
  for (const auto& [name, stream] : streams) {
    SCOPED_TRACE(name);
    const Verdict want = ZlibInflate(stream);
    ASSERT_TRUE(want.done) << "zlib refuses the stream: bad " << want.bad << " after " << want.out.size();
    ExpectLikeZlib(stream);
  }
}

TEST(Inflate, StopsExactlyAtTheEndOfTheStream) {
  const Bytes text = Text(100000, 5);
  const Bytes trailer = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (int level : {0, 1, 9}) {
    Bytes stream = ZlibDeflate(text, level, Z_DEFAULT_STRATEGY);
    const std::size_t end = stream.size();
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", pieces of " << piece);
      const Verdict got = Inflate(stream, piece, 0);
      EXPECT_TRUE(got.done);
      EXPECT_EQ(got.used, end);
      EXPECT_TRUE(got.out == text);
    }
  }
  // Every prefix of a stream is only incomplete, never done or refused.
  const Bytes small = ZlibDeflate(Text(3000, 9), 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, {1000});
  for (std::size_t cut = 0; cut < small.size(); ++cut) {
    const Verdict got = Inflate(Bytes(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(cut)), 0, 0);
    ASSERT_FALSE(got.done || got.bad) << "cut at " << cut;
  }
}

TEST(Inflate, ZeroCopyOutputKeepsItsBytesUntilTaken) {
  const Bytes text = Text(1 << 20, 2);
  const Bytes stream = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY);
  Inflater inf;
  inf.next_in = stream.data();
  inf.avail_in = stream.size();
  Bytes out;
  Inflater::Result r;
  do {
    r = inf.Fill();
    ASSERT_NE(r, Inflater::Result::kBadData);
    const auto ready = inf.Output();
    // Take a part only; the rest must still be there after the next Fill.
    const std::size_t n = std::min<std::size_t>(ready.size(), 100000);
    out.insert(out.end(), ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(n));
    inf.Take(n);
  } while (r != Inflater::Result::kDone || !inf.Output().empty());
  EXPECT_TRUE(out == text);
  EXPECT_EQ(inf.avail_in, 0u);
  // Reset starts over with the same allocations.
  inf.Reset();
  const Bytes again = ZlibDeflate(Text(5000, 1), 1, Z_DEFAULT_STRATEGY);
  inf.next_in = again.data();
  inf.avail_in = again.size();
  Bytes buf(10000);
  inf.next_out = buf.data();
  inf.avail_out = buf.size();
  EXPECT_EQ(inf.Run(), Inflater::Result::kDone);
  EXPECT_TRUE(Bytes(buf.data(), inf.next_out) == Text(5000, 1));
  EXPECT_FALSE(inf.SetWindow(text.data(), 10)) << "too late to prime";
}

TEST(Inflate, RefusesWhatZlibRefuses) {
  auto fixed = [](auto body) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    body(w);
    return w.Done();
  };
  auto dynamic = [](unsigned nlen, unsigned ndist, const std::vector<unsigned>& clLens,
                    const std::vector<CodeLenSym>& syms, unsigned ncode = 19) {
    BitWriter w;
    DynamicHeader(w, true, nlen, ndist, clLens, syms, ncode);
    for (int i = 0; i < 64; ++i) w.Put(0, 8);  // data bits, if the header gets that far
    return w.Done();
  };
  // Literal/length lengths: 256 literals of 9 bits and the end of block... made valid or not
  // by what is changed.
  auto litLens = [](unsigned eobLen) {
    std::vector<unsigned> v(257, 8);
    for (unsigned s = 0; s < 256; s += 2) v[s] = 9;  // 128 of 9 + 128 of 8: not complete
    v[256] = eobLen;
    return v;
  };
  auto plainWith = [](std::vector<unsigned> lens, std::vector<unsigned> dist) {
    lens.insert(lens.end(), dist.begin(), dist.end());
    return Plain(lens);
  };
  std::vector<unsigned> overSub(19, 1);
  std::vector<unsigned> lonely(19, 0);
  lonely[0] = 1;
  std::vector<unsigned> onlyZeroLen(19, 0);
  std::vector<unsigned> allSameLen(257, 0);
  for (unsigned s = 0; s < 256; ++s) allSameLen[s] = 8;
  allSameLen[256] = 8;  // 257 codes of 8 bits: over-subscribed
  std::vector<unsigned> complete(257, 9);
  for (unsigned s = 0; s < 255; ++s) complete[s] = 8;  // 255 x 8 + 2 x 9: complete
  complete[255] = 9;
  complete[256] = 9;

  struct Case {
    const char* reason;
    Bytes stream;
  };
  const std::vector<Case> cases = {
      {"reserved block type", /* block type 3 */ {0x07, 0, 0}},
      {"stored length and its complement differ",
       /* stored lengths that do not match */ {0x01, 5, 0, 0, 0, 1, 2, 3, 4, 5}},
      {"distance before the start", /* distance beyond the start */ fixed([](BitWriter& w) {
         w.FixedLitLen('a');
         w.FixedMatch(3, 2);
         w.FixedLitLen(256);
       })},
      {"distance before the start", /* distance 32768 after 32767 bytes */ fixed([](BitWriter& w) {
         for (int i = 0; i < 32767; ++i) w.FixedLitLen('q');
         w.FixedMatch(3, 32768);
         w.FixedLitLen(256);
       })},
      {"unused literal/length code", /* fixed length code 286 */ fixed([](BitWriter& w) {
         w.FixedLitLen('a');
         w.FixedLitLen(286);
         w.Put(0, 16);
       })},
      {"unused literal/length code", /* fixed length code 287 */ fixed([](BitWriter& w) {
         w.FixedLitLen(287);
         w.Put(0, 16);
       })},
      {"unused distance code", /* fixed distance code 30 */ fixed([](BitWriter& w) {
         w.FixedLitLen('a');
         w.FixedLitLen(257);
         w.PutCode(30, 5);
         w.Put(0, 16);
       })},
      {"unused distance code", /* fixed distance code 31 */ fixed([](BitWriter& w) {
         w.FixedLitLen('a');
         w.FixedLitLen(257);
         w.PutCode(31, 5);
         w.Put(0, 16);
       })},
      {"too many length or distance codes",
       /* 287 literal/length codes */ dynamic(287, 1, kFlatCodeLenCode, {})},
      {"too many length or distance codes", /* 31 distance codes */ dynamic(257, 31, kFlatCodeLenCode, {})},
      {"bad code-length code", /* over-subscribed code-length code */ dynamic(257, 1, overSub, {})},
      {"bad code-length code", /* incomplete code-length code */ dynamic(257, 1, lonely, {})},
      {"no end-of-block code", /* code-length code without codes */ dynamic(257, 1, onlyZeroLen, {}, 4)},
      {"repeat of no length", /* repeat with nothing before */ dynamic(257, 1, kFlatCodeLenCode, {{16, 0}})},
      {"lengths repeated past the end",
       /* repeat past the end */ dynamic(257, 1, kFlatCodeLenCode, {{18, 127}, {18, 127}, {17, 7}})},
      {"lengths repeated past the end",
       /* zero repeat past the end */ dynamic(257, 1, kFlatCodeLenCode, {{18, 127}, {18, 116}})},
      {"no end-of-block code", dynamic(257, 1, kFlatCodeLenCode, plainWith(litLens(0), {1}))},
      {"bad literal/length code",
       /* incomplete literal/length code */ dynamic(257, 1, kFlatCodeLenCode, plainWith(litLens(9), {1}))},
      {"bad literal/length code", /* over-subscribed literal/length code */ dynamic(
           257, 1, kFlatCodeLenCode, plainWith(allSameLen, {1}))},
      {"bad distance code",
       /* incomplete distance code */ dynamic(257, 2, kFlatCodeLenCode, plainWith(complete, {2, 0}))},
      {"bad distance code",
       /* over-subscribed distance code */ dynamic(257, 3, kFlatCodeLenCode, plainWith(complete, {1, 1, 1}))},
      {"unused distance code", /* the missing half of a lone distance code */
       [&] {
         BitWriter w;
         DynamicHeader(w, true, 258, 1, kFlatCodeLenCode,
                       plainWith(
                           [&] {
                             std::vector<unsigned> v = complete;
                             v[255] = 10;
                             v.push_back(10);  // symbol 257 (length 3) shares 255's old place
                             return v;
                           }(),
                           {1}));
         std::vector<unsigned> lit = complete;
         lit[255] = 10;
         lit.push_back(10);
         const std::vector<uint32_t> codes = Canonical(lit);
         w.PutCode(codes['a'], lit['a']);
         w.PutCode(codes[257], lit[257]);
         w.PutCode(1, 1);  // distance code 1 does not exist
         w.Put(0, 16);
         return w.Done();
       }()},
      {"unused distance code", /* distance code used where there is none */
       [&] {
         BitWriter w;
         std::vector<unsigned> lit = complete;
         lit[255] = 10;
         lit.push_back(10);
         DynamicHeader(w, true, 258, 1, kFlatCodeLenCode, plainWith(lit, {0}));
         const std::vector<uint32_t> codes = Canonical(lit);
         w.PutCode(codes['a'], lit['a']);
         w.PutCode(codes[257], lit[257]);
         w.Put(0, 16);
         return w.Done();
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const Verdict want = ZlibInflate(c.stream);
    ASSERT_TRUE(want.bad) << "zlib accepts it (done " << want.done << ")";
    ExpectLikeZlib(c.stream);
    Inflater inf;
    inf.next_in = c.stream.data();
    inf.avail_in = c.stream.size();
    Bytes out(1 << 17);
    inf.next_out = out.data();
    inf.avail_out = out.size();
    EXPECT_EQ(inf.Run(), Inflater::Result::kBadData);
    EXPECT_STREQ(inf.reason(), c.reason);
  }
}

}  // namespace
}  // namespace zk::cipher
