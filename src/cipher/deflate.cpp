// Deflate encoder: a lazy hash-chain parse into a symbol buffer, then per run of symbols the
// cheapest block kind with length-limited canonical Huffman codes.
#include "cipher/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "cipher/huffman.h"

static_assert(std::endian::native == std::endian::little,
              "words are loaded and stored in little-endian order");

namespace zk::cipher {
namespace {

constexpr int32_t kWindow = 32768;
constexpr int32_t kWindowMask = kWindow - 1;
constexpr int32_t kMinMatch = 3;
constexpr int32_t kMaxMatch = 258;
// Hash sizes of the chained 4-byte strings and of the 3-byte table. A small 3-byte table
// loses some 3-byte matches, which are rarely worth their bits.
constexpr int kHashBits = 15;
constexpr int kHash3Bits = 12;
constexpr int32_t kNoPosition = -2 * kWindow;  // older than any distance
constexpr uint16_t kNoneBack = 0xFFFF;         // a step back that leaves the window

// zlib's level-6 search limits: candidates per search, the match length that cuts them to a
// quarter, the length from which no lazy search is made, and the length that ends the
// search. (Half the candidates was up to 2.3 times as fast on text and executables at about
// the same size, but 3 % bigger on text of few distinct words, where every string recurs.)
constexpr int kMaxChain = 128;
constexpr int32_t kGoodLength = 8;
constexpr int32_t kMaxLazy = 16;
constexpr int32_t kNiceLength = 128;
// A 3-byte match further back than this costs more than its literals.
constexpr int32_t kTooFar = 4096;

// Symbols per block, as zlib at memory level 8.
constexpr std::size_t kBlockSymbols = 16383;
// Reads past the end of the input (the 8-byte compares and the hash) land in this padding.
constexpr std::size_t kPad = 16;

constexpr int kLitLenCodes = 286, kDistCodes = 30, kCodeLenCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr uint32_t kMatchFlag = 1u << 31;

constexpr std::array<uint16_t, 29> kLenBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, kCodeLenCodes> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Tables {
  uint8_t lenCode[kMaxMatch + 1];  // match length -> length code (0..28)
  uint8_t distCode[512];           // distance - 1 -> code: below 256 directly, else 256 + (d >> 7)
  // The fixed codes. The literal/length code's canonical order counts its two unused 8-bit
  // symbols (286, 287) too.
  uint8_t fixedLitLen[kLitLenCodes + 2], fixedDistLen[kDistCodes];
  uint16_t fixedLitCode[kLitLenCodes + 2], fixedDistCode[kDistCodes];
  Tables() {
    for (int s = 0; s < kLitLenCodes + 2; ++s) fixedLitLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::fill(std::begin(fixedDistLen), std::end(fixedDistLen), uint8_t{5});
    BuildReversedCodes(fixedLitLen, kLitLenCodes + 2, fixedLitCode);
    BuildReversedCodes(fixedDistLen, kDistCodes, fixedDistCode);
    for (int c = 0; c < 28; ++c)
      for (int l = kLenBase[c]; l < kLenBase[c] + (1 << kLenExtra[c]) && l <= kMaxMatch; ++l)
        lenCode[l] = static_cast<uint8_t>(c);
    lenCode[kMaxMatch] = 28;
    for (int c = 0; c < kDistCodes; ++c) {
      const int first = kDistBase[c] - 1, count = 1 << kDistExtra[c];
      if (first < 256)
        for (int d = first; d < first + count; ++d) distCode[d] = static_cast<uint8_t>(c);
      else
        for (int d = first; d < first + count; d += 128) distCode[256 + (d >> 7)] = static_cast<uint8_t>(c);
    }
  }
};
const Tables kTables;

inline int DistCode(uint32_t d) { return d < 256 ? kTables.distCode[d] : kTables.distCode[256 + (d >> 7)]; }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Hashes of the 3 and of the 4 bytes at a position, from its little-endian word.
inline uint32_t Hash3(uint32_t word) { return ((word & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHash3Bits); }
inline uint32_t Hash4(uint32_t word) { return (word * 0x9E3779B1u) >> (32 - kHashBits); }

inline int CountTrailingZeros(uint64_t x) { return __builtin_ctzll(x); }

// Bytes in common at a and b, at most `limit`; both may be read up to 8 bytes beyond it.
inline int32_t MatchLength(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  for (;;) {
    const uint64_t x = Load64(a + n) ^ Load64(b + n);  // little-endian: the first byte is lowest
    if (x != 0) {
      n += CountTrailingZeros(x) >> 3;
      return std::min(n, limit);
    }
    n += 8;
    if (n >= limit) return limit;
  }
}

// Code lengths of at most `limit` bits for the symbols with a count; symbols without one get 0.
// The code is always complete: a lone symbol (or none) is paired with another, as inflaters want.
void BuildLengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
  BuildLimitedLengths(freq, n, limit, lens);
  int used = 0, last = 0;
  for (int i = 0; i < n; ++i)
    if (lens[i] != 0) {
      ++used;
      last = i;
    }
  if (used == 0) lens[0] = lens[1] = 1;
  if (used == 1) lens[last == 0 ? 1 : 0] = 1;
}

// Run-length form of a code-length sequence: symbols 0-15, 16 (repeat the last 3-6 times),
// 17 (3-10 zeros), 18 (11-138 zeros); each entry holds the symbol and its extra bits value.
struct CodeLenSymbol {
  uint8_t symbol, extra;
};
void RunLengths(const uint8_t* lens, int n, std::vector<CodeLenSymbol>& out) {
  int i = 0;
  while (i < n) {
    const uint8_t len = lens[i];
    int run = 1;
    while (i + run < n && lens[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        out.push_back({18, static_cast<uint8_t>(r - 11)});
        run -= r;
      }
      if (run >= 3) {
        out.push_back({17, static_cast<uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      out.push_back({len, 0});
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        out.push_back({16, static_cast<uint8_t>(r - 3)});
        run -= r;
      }
    }
    for (; run > 0; --run) out.push_back({len, 0});
  }
}

constexpr uint8_t kCodeLenExtraBits[kCodeLenCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 2, 3, 7};

// Bits out LSB first, 64 at a time. The buffer must have 8 bytes of room past what is written.
struct BitWriter {
  uint8_t* p;
  uint64_t acc = 0;
  unsigned cnt = 0;  // bits in acc not yet counted in p (below 8 between calls)

  // n at most 56; bits holds nothing above bit n.
  void Put(uint64_t bits, unsigned n) {
    acc |= bits << cnt;
    cnt += n;
    std::memcpy(p, &acc, 8);  // little-endian order of the bits is the stream's byte order
    p += cnt >> 3;
    acc >>= cnt & ~7u;
    cnt &= 7;
  }
  void Align() {
    if (cnt != 0) {
      ++p;
      acc = 0;
      cnt = 0;
    }
  }
};

}  // namespace

struct DeflateEncoder::State {
  std::vector<uint8_t> buf;  // the dictionary's tail, the input, the padding
  // Strings of 4 bytes are chained: head4 holds the latest position of each hash, prev the
  // distance from each window slot's position back to the one before it (kNoneBack: none). Strings
  // of 3 bytes keep only their latest position, which is all a 3-byte match may use.
  std::vector<int32_t> head4, head3;
  std::vector<uint16_t> prev;
  std::vector<uint32_t> syms;  // literal byte, or kMatchFlag | length << 16 | (distance - 1)
  std::vector<CodeLenSymbol> clSyms;
  uint32_t litFreq[kLitLenCodes], distFreq[kDistCodes];
  int32_t blockStart = 0, emitted = 0;  // input covered by the flushed and the buffered symbols

  std::vector<uint8_t>* out = nullptr;
  std::size_t outPos = 0;
  uint64_t acc = 0;
  unsigned cnt = 0;

  State() : head4(std::size_t{1} << kHashBits), head3(std::size_t{1} << kHash3Bits), prev(kWindow) {
    syms.reserve(kBlockSymbols);
  }

  // Enters the strings at pos; gives the latest earlier positions of its 4 and 3 bytes.
  void Insert(int32_t pos, int32_t& cand4, int32_t& cand3) {
    const uint32_t word = Load32(buf.data() + pos);
    const uint32_t h4 = Hash4(word), h3 = Hash3(word);
    cand4 = head4[h4];
    cand3 = head3[h3];
    const int32_t d = pos - cand4;
    prev[static_cast<uint32_t>(pos) & kWindowMask] = d < kWindow ? static_cast<uint16_t>(d) : kNoneBack;
    head4[h4] = pos;
    head3[h3] = pos;
  }
  void Insert(int32_t pos) {
    int32_t cand4, cand3;
    Insert(pos, cand4, cand3);
  }

  void Literal(uint8_t c) {
    syms.push_back(c);
    ++litFreq[c];
    ++emitted;
    if (syms.size() == kBlockSymbols) Flush(false);
  }
  void Match(int32_t len, int32_t dist) {
    syms.push_back(kMatchFlag | static_cast<uint32_t>(len) << 16 | static_cast<uint32_t>(dist - 1));
    ++litFreq[257 + kTables.lenCode[len]];
    ++distFreq[DistCode(static_cast<uint32_t>(dist - 1))];
    emitted += len;
    if (syms.size() == kBlockSymbols) Flush(false);
  }

  // Writes the buffered symbols as one block (final or not) and starts the next.
  void Flush(bool final);
  void Parse(int32_t start, int32_t end);
  int32_t Longest(int32_t pos, int32_t cand4, int32_t cand3, int32_t prevLen, int32_t maxLen,
                  int32_t& dist) const;

  BitWriter Writer(std::size_t room) {
    if (out->size() < outPos + room + 16) out->resize(outPos + room + 16);
    BitWriter w{out->data() + outPos};
    w.acc = acc;
    w.cnt = cnt;
    return w;
  }
  void Keep(const BitWriter& w) {
    outPos = static_cast<std::size_t>(w.p - out->data());
    acc = w.acc;
    cnt = w.cnt;
  }
};

// The longest match at pos that is longer than prevLen, or 0; its distance in dist.
int32_t DeflateEncoder::State::Longest(int32_t pos, int32_t cand4, int32_t cand3, int32_t prevLen,
                                       int32_t maxLen, int32_t& dist) const {
  const uint8_t* s = buf.data() + pos;
  int32_t best = prevLen, found = 0;
  // A 3-byte match pays only when near; the nearest is the one to take.
  if (best < kMinMatch && pos - cand3 <= kTooFar) {
    const uint8_t* m = buf.data() + cand3;
    if (m[0] == s[0] && m[1] == s[1] && m[2] == s[2]) {
      best = kMinMatch;
      found = pos - cand3;
    }
  }
  if (maxLen < 4) {
    dist = found;
    return found ? best : 0;
  }
  int chain = prevLen >= kGoodLength ? kMaxChain >> 2 : kMaxChain;
  const int32_t nice = std::min(kNiceLength, maxLen);
  const uint32_t first4 = Load32(s);
  // A candidate must agree in its first 4 bytes and in the 4 that end a longer match.
  int32_t tail = std::max(best, kMinMatch) - 3;
  uint32_t tail4 = Load32(s + tail);
  int32_t cand = cand4;
  for (int32_t d = pos - cand; d <= kWindow; d = pos - cand) {
    const uint8_t* m = buf.data() + cand;
    if (Load32(m + tail) == tail4 && Load32(m) == first4) {
      const int32_t len = MatchLength(m, s, maxLen);
      if (len > best) {
        best = len;
        found = d;
        if (len >= nice) break;
        tail = best - 3;
        tail4 = Load32(s + tail);
      }
    }
    // A slot a full window back already holds a newer string.
    if (--chain == 0 || d == kWindow) break;
    cand -= prev[static_cast<uint32_t>(cand) & kWindowMask];
  }
  dist = found;
  return found ? best : 0;
}

void DeflateEncoder::State::Parse(int32_t start, int32_t end) {
  const uint8_t* w = buf.data();
  int32_t prevLen = kMinMatch - 1, prevDist = 0;
  bool pending = false;  // a literal at pos - 1 waits to see whether a match starts there
  int32_t pos = start;
  while (pos < end) {
    int32_t cand4, cand3;
    Insert(pos, cand4, cand3);
    const int32_t maxLen = std::min(kMaxMatch, end - pos);
    int32_t len = 0, dist = 0;
    if (prevLen < kMaxLazy && prevLen < maxLen && maxLen >= kMinMatch) {
      len = Longest(pos, cand4, cand3, prevLen, maxLen, dist);
    }
    if (prevLen >= kMinMatch && len <= prevLen) {
      // The match at pos - 1 is as long as any here: take it.
      Match(prevLen, prevDist);
      const int32_t stop = pos - 1 + prevLen;
      for (int32_t p = pos + 1; p < stop; ++p) Insert(p);
      pos = stop;
      pending = false;
      prevLen = kMinMatch - 1;
      continue;
    }
    if (pending) Literal(w[pos - 1]);
    pending = true;
    prevLen = len >= kMinMatch ? len : kMinMatch - 1;
    prevDist = dist;
    ++pos;
  }
  if (pending) Literal(w[pos - 1]);
}

void DeflateEncoder::State::Flush(bool final) {
  litFreq[kEndOfBlock] = 1;
  uint8_t litLen[kLitLenCodes], distLen[kDistCodes];
  BuildLengths(litFreq, kLitLenCodes, 15, litLen);
  BuildLengths(distFreq, kDistCodes, 15, distLen);

  int hlit = kLitLenCodes, hdist = kDistCodes;
  while (hlit > 257 && litLen[hlit - 1] == 0) --hlit;
  while (hdist > 1 && distLen[hdist - 1] == 0) --hdist;
  clSyms.clear();
  RunLengths(litLen, hlit, clSyms);
  RunLengths(distLen, hdist, clSyms);
  uint32_t clFreq[kCodeLenCodes] = {};
  for (const auto& c : clSyms) ++clFreq[c.symbol];
  uint8_t clLen[kCodeLenCodes];
  BuildLengths(clFreq, kCodeLenCodes, 7, clLen);
  int hclen = kCodeLenCodes;
  while (hclen > 4 && clLen[kCodeLenOrder[hclen - 1]] == 0) --hclen;

  // Sizes in bits of the three kinds of block.
  uint64_t extraBits = 0;
  for (int c = 0; c < 29; ++c) extraBits += static_cast<uint64_t>(litFreq[257 + c]) * kLenExtra[c];
  for (int c = 0; c < kDistCodes; ++c) extraBits += static_cast<uint64_t>(distFreq[c]) * kDistExtra[c];
  uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(hclen) + extraBits;
  for (int s = 0; s < kCodeLenCodes; ++s)
    dynamicBits += static_cast<uint64_t>(clFreq[s]) * (clLen[s] + kCodeLenExtraBits[s]);
  uint64_t fixedBits = 3 + extraBits;
  for (int s = 0; s < kLitLenCodes; ++s) {
    dynamicBits += static_cast<uint64_t>(litFreq[s]) * litLen[s];
    fixedBits += static_cast<uint64_t>(litFreq[s]) * kTables.fixedLitLen[s];
  }
  for (int s = 0; s < kDistCodes; ++s) {
    dynamicBits += static_cast<uint64_t>(distFreq[s]) * distLen[s];
    fixedBits += static_cast<uint64_t>(distFreq[s]) * kTables.fixedDistLen[s];
  }
  const int32_t rawLen = emitted - blockStart;
  const uint64_t chunks = rawLen == 0 ? 1 : (static_cast<uint64_t>(rawLen) + 65534) / 65535;
  const uint64_t storedBits = chunks * (3 + 7 + 32) + 8 * static_cast<uint64_t>(rawLen);

  if (storedBits < dynamicBits && storedBits < fixedBits) {
    // Each piece: its header byte (two with the bits pending before it), length and complement.
    BitWriter w = Writer(static_cast<std::size_t>(rawLen) + 6 * static_cast<std::size_t>(chunks) + 8);
    const uint8_t* src = buf.data() + blockStart;
    int32_t left = rawLen;
    do {
      const int32_t piece = std::min<int32_t>(left, 65535);
      left -= piece;
      w.Put(final && left == 0 ? 1 : 0, 3);
      w.Align();
      const uint8_t lenBytes[4] = {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> 8),
                                   static_cast<uint8_t>(~piece), static_cast<uint8_t>(~piece >> 8)};
      std::memcpy(w.p, lenBytes, 4);
      if (piece > 0) std::memcpy(w.p + 4, src, static_cast<std::size_t>(piece));
      w.p += 4 + piece;
      src += piece;
    } while (left > 0);
    Keep(w);
  } else {
    const bool fixed = fixedBits <= dynamicBits;
    uint16_t dynLitCode[kLitLenCodes], dynDistCode[kDistCodes];
    if (!fixed) {
      BuildReversedCodes(litLen, kLitLenCodes, dynLitCode);
      BuildReversedCodes(distLen, kDistCodes, dynDistCode);
    }
    const uint8_t* ll = fixed ? kTables.fixedLitLen : litLen;
    const uint8_t* dl = fixed ? kTables.fixedDistLen : distLen;
    const uint16_t* litCode = fixed ? kTables.fixedLitCode : dynLitCode;
    const uint16_t* distCodes = fixed ? kTables.fixedDistCode : dynDistCode;
    BitWriter w = Writer(static_cast<std::size_t>((fixed ? fixedBits : dynamicBits) / 8) + 8);
    w.Put((final ? 1u : 0u) | (fixed ? 1u : 2u) << 1, 3);
    if (!fixed) {
      uint16_t clCode[kCodeLenCodes];
      BuildReversedCodes(clLen, kCodeLenCodes, clCode);
      w.Put(static_cast<uint64_t>(hlit - 257) | static_cast<uint64_t>(hdist - 1) << 5 |
                static_cast<uint64_t>(hclen - 4) << 10,
            14);
      for (int i = 0; i < hclen; ++i) w.Put(clLen[kCodeLenOrder[i]], 3);
      for (const auto& c : clSyms)
        w.Put(clCode[c.symbol] | static_cast<uint64_t>(c.extra) << clLen[c.symbol],
              clLen[c.symbol] + kCodeLenExtraBits[c.symbol]);
    }
    for (const uint32_t s : syms) {
      if (!(s & kMatchFlag)) {
        w.Put(litCode[s], ll[s]);
        continue;
      }
      const uint32_t len = (s >> 16) & 0x1FF, d = s & 0xFFFF;
      const int lc = kTables.lenCode[len], dc = DistCode(d);
      const int sym = 257 + lc;
      uint64_t bits = litCode[sym] | static_cast<uint64_t>(len - kLenBase[lc]) << ll[sym];
      unsigned n = ll[sym] + kLenExtra[lc];
      bits |= (distCodes[dc] | static_cast<uint64_t>(d + 1 - kDistBase[dc]) << dl[dc]) << n;
      n += dl[dc] + kDistExtra[dc];
      w.Put(bits, n);
    }
    w.Put(litCode[kEndOfBlock], ll[kEndOfBlock]);
    Keep(w);
  }
  syms.clear();
  std::fill(std::begin(litFreq), std::end(litFreq), 0u);
  std::fill(std::begin(distFreq), std::end(distFreq), 0u);
  blockStart = emitted;
}

static_assert(kMaxDeflatePiece + kWindow + kPad < static_cast<std::size_t>(INT32_MAX),
              "a piece and its dictionary are addressed by 32-bit positions");

DeflateEncoder::DeflateEncoder(std::size_t maxPiece)
    : s_(new State), maxPiece_(std::clamp(maxPiece, static_cast<std::size_t>(kWindow), kMaxDeflatePiece)) {}
DeflateEncoder::~DeflateEncoder() = default;

void DeflateEncoder::Encode(const uint8_t* dict, std::size_t dictLen, const uint8_t* in, std::size_t n,
                            bool last, std::vector<uint8_t>& out) {
  // Positions are 32-bit: longer input goes in pieces, each primed with the 32 KiB before it.
  while (n > maxPiece_) {
    EncodePiece(dict, dictLen, in, maxPiece_, false, out);
    dict = in + maxPiece_ - kWindow;
    dictLen = kWindow;
    in += maxPiece_;
    n -= maxPiece_;
  }
  EncodePiece(dict, dictLen, in, n, last, out);
}

void DeflateEncoder::EncodePiece(const uint8_t* dict, std::size_t dictLen, const uint8_t* in, std::size_t n,
                                 bool last, std::vector<uint8_t>& out) {
  State& s = *s_;
  if (dictLen > static_cast<std::size_t>(kWindow)) {
    dict += dictLen - kWindow;
    dictLen = kWindow;
  }
  const int32_t start = static_cast<int32_t>(dictLen);
  s.buf.resize(dictLen + n + kPad);
  if (dictLen) std::memcpy(s.buf.data(), dict, dictLen);
  if (n) std::memcpy(s.buf.data() + dictLen, in, n);
  std::memset(s.buf.data() + dictLen + n, 0, kPad);
  std::fill(s.head4.begin(), s.head4.end(), kNoPosition);
  std::fill(s.head3.begin(), s.head3.end(), kNoPosition);
  std::fill(s.litFreq, s.litFreq + kLitLenCodes, 0u);
  std::fill(s.distFreq, s.distFreq + kDistCodes, 0u);
  s.syms.clear();
  s.blockStart = s.emitted = start;
  s.out = &out;
  s.outPos = out.size();
  s.acc = 0;
  s.cnt = 0;

  for (int32_t p = 0; p < start; ++p) s.Insert(p);
  s.Parse(start, start + static_cast<int32_t>(n));
  if (!s.syms.empty() || last) s.Flush(last);
  BitWriter w = s.Writer(8);
  if (!last) {
    // Sync flush: an empty stored block brings the stream to a byte boundary.
    w.Put(0, 3);
    w.Align();
    const uint8_t marker[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(w.p, marker, 4);
    w.p += 4;
  } else {
    w.Align();
  }
  s.Keep(w);
  out.resize(s.outPos);
  s.out = nullptr;
}

}  // namespace zk::cipher
