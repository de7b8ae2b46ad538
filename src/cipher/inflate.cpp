// Raw deflate decoding, table driven.
//
// Bits are taken least significant first from a 64-bit buffer. Huffman codes are decoded by
// one lookup in a table indexed by the next kRoot bits (codes stored bit-reversed, each
// replicated over the indexes its unused bits allow); codes longer than kRoot go through a
// subtable named by the first entry. One 32-bit entry says everything about a symbol:
//
//   bits 0-4    bits to drop for the symbol and its extra bits together
//   bits 8-11   the code's length (a subtable link: the subtable's index bits)
//   bits 12-15  flags: literal, end of block, subtable link, invalid code
//   bits 16-31  literal byte, base length, base distance or subtable start
//
// Output goes into one window buffer holding the last 32 KiB of history ahead of the new
// bytes, so matches copy from the window itself; the history slides to the front only when
// the buffer fills. While at least kFastIn input bytes and kFastOut bytes of room remain, a
// loop without per-bit checks decodes whole symbols (one refill of the bit buffer by an
// unaligned 8-byte load per symbol); near either end the step-by-step decoder takes over,
// which reads input one byte at a time and only as far as the current step needs, so that
// the end of the stream is found exactly.
#include "cipher/inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/secure_memory.h"

namespace zk::cipher {
namespace {

constexpr std::size_t kHistory = 32768;
constexpr std::size_t kWindow = 256 * 1024;  // history plus room for new output
constexpr std::size_t kFastIn = 16;          // two refills of at most 7 bytes, then an 8-byte load
constexpr std::size_t kFastOut = 320;        // two literals, a longest match and the 32-byte copy overrun

constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kCodeLenRoot = 7;
// Main table plus the most subtables a complete code can need: every subtable holds at least
// two codes, and is at most 2^(15 - root) entries.
constexpr std::size_t kLitTableSize = (1u << kLitRoot) + 144 * (1u << (15 - kLitRoot));
constexpr std::size_t kDistTableSize = (1u << kDistRoot) + 16 * (1u << (15 - kDistRoot));

constexpr uint32_t kLiteral = 1u << 12;
constexpr uint32_t kEndOfBlock = 1u << 13;
constexpr uint32_t kLink = 1u << 14;
constexpr uint32_t kInvalid = 1u << 15;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t Entry(uint32_t value, uint32_t flags, unsigned codeLen, unsigned extra) {
  return (value << 16) | flags | (uint32_t{codeLen} << 8) | (codeLen + extra);
}
// The low byte of an entry is exactly its bit count (bits 5-7 are clear), so the fast loop
// shifts by the byte as it is.
constexpr unsigned DropBits(uint32_t e) { return e & 31; }
constexpr unsigned CodeLen(uint32_t e) { return (e >> 8) & 15; }
constexpr uint32_t Value(uint32_t e) { return e >> 16; }

inline uint64_t LowBits(uint64_t v, unsigned n) { return v & ((uint64_t{1} << n) - 1); }

inline uint64_t LoadLe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= uint64_t{p[i]} << (8 * i);
    v = r;
  }
  return v;
}

// The entry a table gives for the bits at the bottom of bits: follows a subtable link.
inline uint32_t Lookup(const uint32_t* table, unsigned root, uint64_t bits) {
  uint32_t e = table[bits & ((1u << root) - 1)];
  if (e & kLink) e = table[Value(e) + ((bits >> root) & ((1u << CodeLen(e)) - 1))];
  return e;
}

enum class Kind { kCodeLen, kLitLen, kDist };

uint32_t SymbolEntry(Kind kind, unsigned sym, unsigned len) {
  switch (kind) {
    case Kind::kCodeLen:
      return Entry(sym, 0, len, 0);
    case Kind::kLitLen:
      if (sym < 256) return Entry(sym, kLiteral, len, 0);
      if (sym == 256) return Entry(0, kEndOfBlock, len, 0);
      if (sym <= 285) return Entry(kLengthBase[sym - 257], 0, len, kLengthExtra[sym - 257]);
      return Entry(0, kInvalid, len, 0);
    case Kind::kDist:
      if (sym < 30) return Entry(kDistBase[sym], 0, len, kDistExtra[sym]);
      return Entry(0, kInvalid, len, 0);
  }
  return Entry(0, kInvalid, len, 0);
}

unsigned Reverse(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Builds the decoding table of a canonical Huffman code from its code lengths. Refuses an
// over-subscribed set, and an incomplete one except a lone one-bit code of literal/lengths or
// distances (the unused half then decodes as invalid). A set without any code builds a table
// that refuses every symbol, except for the code-length code, where (as zlib does) every
// symbol then reads one bit as a zero length; either way the stream fails later.
bool BuildTable(const uint8_t* lens, unsigned n, Kind kind, unsigned root, uint32_t* table, std::size_t cap) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  count[0] = 0;
  unsigned maxLen = 0;
  for (unsigned l = 1; l <= 15; ++l)
    if (count[l]) maxLen = l;
  const std::size_t mainSize = std::size_t{1} << root;
  if (maxLen == 0) {
    const uint32_t e = kind == Kind::kCodeLen ? Entry(0, 0, 1, 0) : Entry(0, kInvalid, 1, 0);
    std::fill(table, table + mainSize, e);
    return true;
  }
  int left = 1;
  for (unsigned l = 1; l <= 15; ++l) {
    left = 2 * left - static_cast<int>(count[l]);
    if (left < 0) return false;
  }
  if (left > 0 && (kind == Kind::kCodeLen || maxLen != 1)) return false;

  // First code of each length, and the symbols sorted by (length, symbol): canonical order.
  unsigned next[16] = {};
  unsigned offset[16] = {};
  for (unsigned l = 1, code = 0, at = 0; l <= 15; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
    offset[l] = at;
    at += count[l];
  }
  unsigned sorted[288];
  for (unsigned s = 0; s < n; ++s)
    if (lens[s]) sorted[offset[lens[s]]++] = s;
  const unsigned total = offset[15];

  std::fill(table, table + mainSize, Entry(0, kInvalid, 1, 0));
  std::size_t used = mainSize;
  unsigned i = 0;
  for (; i < total && lens[sorted[i]] <= root; ++i) {
    const unsigned s = sorted[i], len = lens[s];
    const uint32_t e = SymbolEntry(kind, s, len);
    for (std::size_t at = Reverse(next[len]++, len); at < mainSize; at += std::size_t{1} << len)
      table[at] = e;
  }
  // Longer codes, in canonical order, come in runs sharing their first root bits; each run
  // gets a subtable as deep as its longest code.
  while (i < total) {
    const unsigned firstLen = lens[sorted[i]];
    const unsigned prefix = next[firstLen] >> (firstLen - root);
    unsigned j = i, depth = 0;
    // Codes of the run: same prefix. Walk a copy of the next-code counters to find the end.
    unsigned probe[16];
    std::memcpy(probe, next, sizeof probe);
    while (j < total) {
      const unsigned len = lens[sorted[j]];
      if ((probe[len] >> (len - root)) != prefix) break;
      ++probe[len];
      depth = len - root;
      ++j;
    }
    const std::size_t size = std::size_t{1} << depth;
    if (used + size > cap) return false;
    uint32_t* sub = table + used;
    std::fill(sub, sub + size, Entry(0, kInvalid, root + depth, 0));
    table[Reverse(prefix, root)] = Entry(static_cast<uint32_t>(used), kLink, depth, 0);
    for (; i < j; ++i) {
      const unsigned s = sorted[i], len = lens[s];
      const uint32_t e = SymbolEntry(kind, s, len);
      const unsigned rev = Reverse(next[len]++, len);
      for (std::size_t at = rev >> root; at < size; at += std::size_t{1} << (len - root)) sub[at] = e;
    }
    used += size;
  }
  return true;
}

struct FixedTables {
  uint32_t lit[kLitTableSize];
  uint32_t dist[kDistTableSize];
  FixedTables() {
    uint8_t lens[288];
    std::fill(lens, lens + 144, uint8_t{8});
    std::fill(lens + 144, lens + 256, uint8_t{9});
    std::fill(lens + 256, lens + 280, uint8_t{7});
    std::fill(lens + 280, lens + 288, uint8_t{8});
    BuildTable(lens, 288, Kind::kLitLen, kLitRoot, lit, kLitTableSize);
    std::fill(lens, lens + 32, uint8_t{5});
    BuildTable(lens, 32, Kind::kDist, kDistRoot, dist, kDistTableSize);
  }
};

const FixedTables& Fixed() {
  static const FixedTables tables;
  return tables;
}

// The fast loop: decodes whole symbols while at least kFastIn input bytes and kFastOut bytes
// of room remain, so that neither needs checking inside a symbol. Each pass refills the bit
// buffer to at least 56 bits: two literals (15 bits each) or a length code with its extra
// bits (20); a second refill before the distance code and its extra bits (28). Returns why
// the stream is bad, or null; *endOfBlock says the block's last code was read.
const char* FastLoop(const uint32_t* lit, const uint32_t* dist, const uint8_t* win, const uint8_t*& inRef,
                     const uint8_t* inEnd, uint8_t*& outRef, uint8_t* outEnd, uint64_t& bitsRef,
                     unsigned& countRef, bool* endOfBlock) {
  const uint8_t* in = inRef;
  uint8_t* out = outRef;
  uint64_t bits = bitsRef;
  unsigned count = countRef;
  const char* fault = nullptr;
  auto refill = [&] {
    bits |= LoadLe64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
  };
  constexpr uint32_t kLitMask = (1u << kLitRoot) - 1;
  // The next symbol's main-table entry is looked up as soon as its first kLitRoot bits are
  // in, ahead of the copy before it; the refill at the top leaves those bits in place.
  refill();
  uint32_t e = lit[bits & kLitMask];
  do {
    refill();
    if (e & kLink) e = lit[Value(e) + ((bits >> kLitRoot) & ((1u << CodeLen(e)) - 1))];
    if (e & kLiteral) {
      bits >>= static_cast<uint8_t>(e);
      count -= static_cast<uint8_t>(e);
      *out++ = static_cast<uint8_t>(Value(e));
      e = Lookup(lit, kLitRoot, bits);
      if (e & kLiteral) {
        bits >>= static_cast<uint8_t>(e);
        count -= static_cast<uint8_t>(e);
        *out++ = static_cast<uint8_t>(Value(e));
        e = Lookup(lit, kLitRoot, bits);  // at least 26 bits left
        if (e & kLiteral) {
          bits >>= static_cast<uint8_t>(e);
          count -= static_cast<uint8_t>(e);
          *out++ = static_cast<uint8_t>(Value(e));
          e = lit[bits & kLitMask];  // at least 11 bits left
          continue;
        }
        if (count < 48) {
          // A length code after two literals: refill for it and the distance code.
          e = lit[bits & kLitMask];
          continue;
        }
      }
      // A length code after one literal: 41 bits left, enough for it and its extra bits.
    }
    if (e & (kEndOfBlock | kInvalid)) {
      bits >>= CodeLen(e);
      count -= CodeLen(e);
      if (e & kInvalid) {
        fault = "unused literal/length code";
      } else {
        *endOfBlock = true;
      }
      break;
    }
    unsigned n = static_cast<uint8_t>(e);
    const unsigned length = Value(e) + static_cast<unsigned>(LowBits(bits, n) >> CodeLen(e));
    bits >>= n;
    count -= n;
    refill();
    e = Lookup(dist, kDistRoot, bits);
    if (e & kInvalid) {
      bits >>= CodeLen(e);
      count -= CodeLen(e);
      fault = "unused distance code";
      break;
    }
    n = static_cast<uint8_t>(e);
    const std::size_t distance = Value(e) + static_cast<std::size_t>(LowBits(bits, n) >> CodeLen(e));
    bits >>= n;
    count -= n;
    if (distance > static_cast<std::size_t>(out - win)) {
      fault = "distance before the start";
      break;
    }
    e = lit[bits & kLitMask];  // at least 28 bits left
    const uint8_t* src = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 16) {
      // Most matches are short: one 16-byte copy covers them.
      std::memcpy(out, src, 16);
      if (length > 16) {
        out += 16;
        src += 16;
        do {
          std::memcpy(out, src, 16);
          out += 16;
          src += 16;
        } while (out < end);
      }
    } else if (distance >= 8) {
      do {
        std::memcpy(out, src, 8);
        out += 8;
        src += 8;
      } while (out < end);
    } else if (distance == 1) {
      std::memset(out, *src, length);
    } else {
      do *out++ = *src++;
      while (out < end);
    }
    out = end;
  } while (inEnd - in >= static_cast<std::ptrdiff_t>(kFastIn) &&
           outEnd - out >= static_cast<std::ptrdiff_t>(kFastOut));
  inRef = in;
  outRef = out;
  bitsRef = bits;
  countRef = count;
  return fault;
}

enum class Mode : uint8_t {
  kHeader,
  kStoredLen,
  kStored,
  kTableSizes,
  kCodeLenLens,
  kCodeLens,
  kLitLen,
  kDist,
  kCopy,
  kDone,
  kBad
};

}  // namespace

struct Inflater::State {
  uint8_t* window = nullptr;
  std::size_t pos = 0;      // end of decoded bytes in window
  std::size_t pending = 0;  // start of decoded bytes not handed out yet
  bool started = false;

  uint64_t bits = 0;  // bit buffer: `count` valid bits, the rest zero outside the fast loop
  unsigned count = 0;
  Mode mode = Mode::kHeader;
  bool final = false;
  unsigned storedLeft = 0;
  unsigned nlen = 0, ndist = 0, ncode = 0, have = 0;
  unsigned copyLen = 0, copyDist = 0;
  const uint32_t* lit = nullptr;
  const uint32_t* dist = nullptr;
  uint8_t lens[320];
  uint32_t codeLenTable[1u << kCodeLenRoot];
  uint32_t litTable[kLitTableSize];
  uint32_t distTable[kDistTableSize];

  ~State() {
    // The window holds restored plain text.
    if (window) platform::SecureZero(window, kWindow);
    delete[] window;
  }
  void Reset() {
    pos = pending = 0;
    started = false;
    bits = 0;
    count = 0;
    mode = Mode::kHeader;
    final = false;
  }
};

Inflater::Inflater() : s_(new (std::nothrow) State) {
  if (s_) {
    s_->window = new (std::nothrow) uint8_t[kWindow]();
    if (!s_->window) s_.reset();
  }
  Fixed();
}

Inflater::~Inflater() = default;

void Inflater::Reset() {
  if (s_) s_->Reset();
  reason_ = "";
  totalOut_ = 0;
}

bool Inflater::SetWindow(const uint8_t* data, std::size_t n) {
  if (!s_ || s_->started) return false;
  const std::size_t keep = std::min(n, kHistory);
  if (keep) std::memcpy(s_->window, data + (n - keep), keep);
  s_->pos = s_->pending = keep;
  return true;
}

std::span<const uint8_t> Inflater::Output() const {
  if (!s_) return {};
  return {s_->window + s_->pending, s_->pos - s_->pending};
}

void Inflater::Take(std::size_t n) {
  if (!s_) return;
  n = std::min(n, s_->pos - s_->pending);
  s_->pending += n;
  totalOut_ += n;
}

Inflater::Result Inflater::Fail(const char* why) {
  s_->mode = Mode::kBad;
  reason_ = why;
  return Result::kBadData;
}

Inflater::Result Inflater::Run() {
  if (!s_) return Result::kNoMemory;
  for (;;) {
    const std::span<const uint8_t> ready = Output();
    const std::size_t n = std::min(ready.size(), avail_out);
    if (n) {
      std::memcpy(next_out, ready.data(), n);
      next_out += n;
      avail_out -= n;
      Take(n);
    }
    // A fault is reported once everything decoded before it has been handed out.
    if (s_->pending != s_->pos) return Result::kNeedMore;
    if (s_->mode == Mode::kBad) return Result::kBadData;
    if (s_->mode == Mode::kDone) return Result::kDone;
    const std::size_t inBefore = avail_in;
    const Result r = Fill();
    if (s_->pending == s_->pos && avail_in == inBefore && r == Result::kNeedMore) return Result::kNeedMore;
  }
}

Inflater::Result Inflater::Fill() {
  if (!s_) return Result::kNoMemory;
  State& s = *s_;
  if (s.mode == Mode::kBad) return Result::kBadData;
  if (s.mode == Mode::kDone) return Result::kDone;
  s.started = true;

  // Room: slide the history (and anything not yet taken) to the front once the window is
  // half full.
  {
    const std::size_t keepFrom = std::min(s.pos > kHistory ? s.pos - kHistory : 0, s.pending);
    if (keepFrom > 0 && s.pos > kWindow / 2) {
      std::memmove(s.window, s.window + keepFrom, s.pos - keepFrom);
      s.pos -= keepFrom;
      s.pending -= keepFrom;
    }
  }

  uint8_t* const win = s.window;
  uint8_t* const outEnd = win + kWindow;
  uint8_t* out = win + s.pos;
  const uint8_t* in = next_in ? next_in : reinterpret_cast<const uint8_t*>("");
  const uint8_t* const inStart = in;
  const uint8_t* const inEnd = in + (next_in ? avail_in : 0);
  uint64_t bits = s.bits;
  unsigned count = s.count;
  Result result = Result::kNeedMore;

  // Pulls input bytes until n bits are held; false when the input runs out first.
  auto need = [&](unsigned n) {
    while (count < n) {
      if (in == inEnd) return false;
      bits |= uint64_t{*in++} << count;
      count += 8;
    }
    return true;
  };
  auto drop = [&](unsigned n) {
    bits >>= n;
    count -= n;
  };
  // Decodes the next symbol's entry, pulling bytes until its code is complete. The code's
  // bits are not dropped.
  auto decode = [&](const uint32_t* table, unsigned root, uint32_t* e) {
    for (;;) {
      *e = Lookup(table, root, bits);
      if (CodeLen(*e) <= count) return true;
      if (in == inEnd) return false;
      bits |= uint64_t{*in++} << count;
      count += 8;
    }
  };

  for (;;) {
    switch (s.mode) {
      case Mode::kHeader: {
        if (!need(3)) goto suspend;
        s.final = bits & 1;
        const unsigned type = (bits >> 1) & 3;
        drop(3);
        if (type == 0) {
          s.mode = Mode::kStoredLen;
        } else if (type == 1) {
          s.lit = Fixed().lit;
          s.dist = Fixed().dist;
          s.mode = Mode::kLitLen;
        } else if (type == 2) {
          s.mode = Mode::kTableSizes;
        } else {
          result = Fail("reserved block type");
          goto suspend;
        }
        break;
      }
      case Mode::kStoredLen: {
        drop(count & 7);
        if (!need(32)) goto suspend;
        const unsigned len = bits & 0xffff, nlen = (bits >> 16) & 0xffff;
        drop(32);
        if (len != (~nlen & 0xffff)) {
          result = Fail("stored length and its complement differ");
          goto suspend;
        }
        s.storedLeft = len;
        s.mode = Mode::kStored;
        break;
      }
      case Mode::kStored: {
        // Whole bytes still in the bit buffer come first (none in practice: the lengths were
        // pulled a byte at a time).
        while (s.storedLeft && count >= 8 && out < outEnd) {
          *out++ = static_cast<uint8_t>(bits);
          drop(8);
          --s.storedLeft;
        }
        const std::size_t n = std::min({std::size_t{s.storedLeft}, static_cast<std::size_t>(inEnd - in),
                                        static_cast<std::size_t>(outEnd - out)});
        std::memcpy(out, in, n);
        out += n;
        in += n;
        s.storedLeft -= static_cast<unsigned>(n);
        if (s.storedLeft) goto suspend;
        s.mode = s.final ? Mode::kDone : Mode::kHeader;
        break;
      }
      case Mode::kTableSizes: {
        if (!need(14)) goto suspend;
        s.nlen = (bits & 31) + 257;
        s.ndist = ((bits >> 5) & 31) + 1;
        s.ncode = ((bits >> 10) & 15) + 4;
        drop(14);
        if (s.nlen > 286 || s.ndist > 30) {
          result = Fail("too many length or distance codes");
          goto suspend;
        }
        s.have = 0;
        s.mode = Mode::kCodeLenLens;
        break;
      }
      case Mode::kCodeLenLens: {
        while (s.have < s.ncode) {
          if (!need(3)) goto suspend;
          s.lens[kCodeLenOrder[s.have++]] = bits & 7;
          drop(3);
        }
        while (s.have < 19) s.lens[kCodeLenOrder[s.have++]] = 0;
        if (!BuildTable(s.lens, 19, Kind::kCodeLen, kCodeLenRoot, s.codeLenTable,
                        std::size(s.codeLenTable))) {
          result = Fail("bad code-length code");
          goto suspend;
        }
        s.have = 0;
        s.mode = Mode::kCodeLens;
        break;
      }
      case Mode::kCodeLens: {
        const unsigned all = s.nlen + s.ndist;
        while (s.have < all) {
          uint32_t e;
          if (!decode(s.codeLenTable, kCodeLenRoot, &e)) goto suspend;
          const unsigned sym = Value(e), len = CodeLen(e);
          if (sym < 16) {
            drop(len);
            s.lens[s.have++] = static_cast<uint8_t>(sym);
            continue;
          }
          unsigned repeat;
          uint8_t value = 0;
          if (sym == 16) {
            if (!need(len + 2)) goto suspend;
            drop(len);
            if (s.have == 0) {
              result = Fail("repeat of no length");
              goto suspend;
            }
            value = s.lens[s.have - 1];
            repeat = 3 + (bits & 3);
            drop(2);
          } else if (sym == 17) {
            if (!need(len + 3)) goto suspend;
            drop(len);
            repeat = 3 + (bits & 7);
            drop(3);
          } else {
            if (!need(len + 7)) goto suspend;
            drop(len);
            repeat = 11 + (bits & 127);
            drop(7);
          }
          if (s.have + repeat > all) {
            result = Fail("lengths repeated past the end");
            goto suspend;
          }
          std::fill(s.lens + s.have, s.lens + s.have + repeat, value);
          s.have += repeat;
        }
        if (s.lens[256] == 0) {
          result = Fail("no end-of-block code");
          goto suspend;
        }
        if (!BuildTable(s.lens, s.nlen, Kind::kLitLen, kLitRoot, s.litTable, kLitTableSize)) {
          result = Fail("bad literal/length code");
          goto suspend;
        }
        if (!BuildTable(s.lens + s.nlen, s.ndist, Kind::kDist, kDistRoot, s.distTable, kDistTableSize)) {
          result = Fail("bad distance code");
          goto suspend;
        }
        s.lit = s.litTable;
        s.dist = s.distTable;
        s.mode = Mode::kLitLen;
        break;
      }
      case Mode::kLitLen: {
        if (inEnd - in >= static_cast<std::ptrdiff_t>(kFastIn) &&
            outEnd - out >= static_cast<std::ptrdiff_t>(kFastOut)) {
          bool endOfBlock = false;
          const char* fault = FastLoop(s.lit, s.dist, win, in, inEnd, out, outEnd, bits, count, &endOfBlock);
          if (endOfBlock) s.mode = s.final ? Mode::kDone : Mode::kHeader;
          // Give back the whole bytes loaded ahead; they all came from this call's input.
          const unsigned back = std::min<unsigned>(count >> 3, static_cast<unsigned>(in - inStart));
          in -= back;
          count -= 8 * back;
          bits = LowBits(bits, count);
          if (fault) {
            result = Fail(fault);
            goto suspend;
          }
          break;
        }
        if (out == outEnd) goto suspend;
        uint32_t e;
        if (!decode(s.lit, kLitRoot, &e)) goto suspend;
        if (e & kLiteral) {
          drop(CodeLen(e));
          *out++ = static_cast<uint8_t>(Value(e));
          break;
        }
        if (e & (kEndOfBlock | kInvalid)) {
          drop(CodeLen(e));
          if (e & kInvalid) {
            result = Fail("unused literal/length code");
            goto suspend;
          }
          s.mode = s.final ? Mode::kDone : Mode::kHeader;
          break;
        }
        const unsigned n = DropBits(e);
        if (!need(n)) goto suspend;
        s.copyLen = Value(e) + static_cast<unsigned>(LowBits(bits, n) >> CodeLen(e));
        drop(n);
        s.mode = Mode::kDist;
        break;
      }
      case Mode::kDist: {
        uint32_t e;
        if (!decode(s.dist, kDistRoot, &e)) goto suspend;
        if (e & kInvalid) {
          drop(CodeLen(e));
          result = Fail("unused distance code");
          goto suspend;
        }
        const unsigned n = DropBits(e);
        if (!need(n)) goto suspend;
        s.copyDist = Value(e) + static_cast<unsigned>(LowBits(bits, n) >> CodeLen(e));
        drop(n);
        if (s.copyDist > static_cast<std::size_t>(out - win)) {
          result = Fail("distance before the start");
          goto suspend;
        }
        s.mode = Mode::kCopy;
        break;
      }
      case Mode::kCopy: {
        const uint8_t* src = out - s.copyDist;
        const std::size_t n = std::min(std::size_t{s.copyLen}, static_cast<std::size_t>(outEnd - out));
        for (std::size_t k = 0; k < n; ++k) out[k] = src[k];
        out += n;
        s.copyLen -= static_cast<unsigned>(n);
        if (s.copyLen) goto suspend;
        s.mode = Mode::kLitLen;
        break;
      }
      case Mode::kDone:
        // The last code ended inside the current byte; its remaining bits are padding.
        bits = 0;
        count = 0;
        result = Result::kDone;
        goto suspend;
      case Mode::kBad:
        result = Result::kBadData;
        goto suspend;
    }
  }

suspend:
  s.bits = bits;
  s.count = count;
  s.pos = static_cast<std::size_t>(out - win);
  if (next_in) {
    avail_in -= static_cast<std::size_t>(in - inStart);
    next_in = in;
  }
  return result;
}

}  // namespace zk::cipher
