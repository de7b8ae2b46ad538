// Archive decoder: reads blocks until the recorded size has been produced at a block boundary.
// Codes are decoded through two-level lookup tables; every symbol is checked against the
// recorded size, the bytes produced so far and the end of the compressed data, so a corrupt
// stream fails instead of writing too much or reading outside its input.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "cipher/huffman.h"
#include "protected/archive_coder.h"
#include "protected/archive_symbols.h"

namespace zk::protect {

using namespace coder;
using cipher::BuildReversedCodes;

namespace {

constexpr std::size_t kInputPiece = 5120;
constexpr std::size_t kHistory = kMaxDistance;
constexpr std::size_t kWindowFlushAt = 65536;
constexpr std::size_t kWindowSize = kWindowFlushAt + kMaxMatch;  // 65 794
constexpr std::size_t kCopySlack = 8;                            // word-wise match copies overshoot
constexpr int kLitLenRoot = 10;
constexpr int kDistRoot = 9;
constexpr int kCodeLenRoot = kMaxCodeLenBits;

// A lookup table entry: kind 0 invalid code, 1 symbol (value = symbol, bits = code length),
// 2 link to a second-level table (value = its offset, bits = its index width).
struct Entry {
  uint16_t value;
  uint8_t bits;
  uint8_t kind;
};
constexpr uint8_t kInvalid = 0;
constexpr uint8_t kSymbol = 1;
constexpr uint8_t kLink = 2;

// Decoding table for one canonical code: 2^root first-level entries, then the second-level
// tables of the codes longer than root bits.
struct CodeTable {
  int root = 0;
  std::vector<Entry> entries;

  // Builds the table for lengths[0..n); false when the lengths over-subscribe the code space.
  // Codes that an incomplete set of lengths leaves unused decode as invalid.
  bool Build(const uint8_t* lengths, int n, int root_bits) {
    root = root_bits;
    std::array<uint16_t, kFixedLitLenCodes> codes{};
    if (!BuildReversedCodes(lengths, n, codes.data())) return false;
    const uint32_t root_size = 1u << root;
    entries.assign(root_size, Entry{0, 0, kInvalid});
    std::array<uint8_t, 1u << kLitLenRoot> longest{};
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (len > root)
        longest[codes[s] & (root_size - 1)] = std::max<uint8_t>(longest[codes[s] & (root_size - 1)], len);
    }
    for (uint32_t prefix = 0; prefix < root_size; ++prefix) {
      if (!longest[prefix]) continue;
      const int sub_bits = longest[prefix] - root;
      entries[prefix] = Entry{static_cast<uint16_t>(entries.size()), static_cast<uint8_t>(sub_bits), kLink};
      entries.resize(entries.size() + (std::size_t{1} << sub_bits), Entry{0, 0, kInvalid});
    }
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (!len) continue;
      const Entry e{static_cast<uint16_t>(s), static_cast<uint8_t>(len), kSymbol};
      if (len <= root) {
        for (uint32_t i = codes[s]; i < root_size; i += 1u << len) entries[i] = e;
      } else {
        const Entry link = entries[codes[s] & (root_size - 1)];
        const uint32_t sub_size = 1u << link.bits;
        for (uint32_t i = codes[s] >> root; i < sub_size; i += 1u << (len - root))
          entries[link.value + i] = e;
      }
    }
    return true;
  }
};

}  // namespace

struct ArchiveDecoder::State {
  std::vector<uint8_t> input;   // kInputPiece + 8
  std::vector<uint8_t> window;  // kWindowSize + kCopySlack
  CodeTable litlen, dist, codelen;
  CodeTable fixed_litlen, fixed_dist;

  // Per-entry state.
  const ArchiveReadFn* source = nullptr;
  uint64_t compressed_left = 0;
  std::size_t in_pos = 0, in_len = 0;
  uint64_t bit_acc = 0;
  int bit_count = 0;
  uint32_t pad_bytes = 0;  // zero bytes fed after the end of the data
  bool read_error = false;

  int Allocate();
  void Refill();
  uint32_t Bits(int n) {
    const uint32_t v = static_cast<uint32_t>(bit_acc & ((uint64_t{1} << n) - 1));
    bit_acc >>= n;
    bit_count -= n;
    return v;
  }
  // Decodes one symbol, or returns -1 for an invalid code. Needs 15 bits in the buffer.
  int Decode(const CodeTable& t) {
    Entry e = t.entries[bit_acc & ((1u << t.root) - 1)];
    if (e.kind == kLink) e = t.entries[e.value + ((bit_acc >> t.root) & ((1u << e.bits) - 1))];
    if (e.kind != kSymbol) return -1;
    bit_acc >>= e.bits;
    bit_count -= e.bits;
    return e.value;
  }
  // True when bits past the end of the compressed data have been used.
  bool Overrun() const { return static_cast<int64_t>(pad_bytes) * 8 > bit_count; }
  int ReadDynamicHeader();
};

int ArchiveDecoder::State::Allocate() {
  if (!window.empty()) return kArchiveOk;
  try {
    window.assign(kWindowSize + kCopySlack, 0);
  } catch (const std::bad_alloc&) {
    return kArchiveNoWindow;
  }
  try {
    input.assign(kInputPiece + 8, 0);
    std::array<uint8_t, kFixedLitLenCodes> ll{};
    for (int s = 0; s < kFixedLitLenCodes; ++s) ll[s] = FixedLitLenBits(s);
    std::array<uint8_t, kFixedDistCodes> d{};
    d.fill(kFixedDistBits);
    fixed_litlen.Build(ll.data(), kFixedLitLenCodes, kLitLenRoot);
    fixed_dist.Build(d.data(), kFixedDistCodes, kDistRoot);
    litlen.entries.reserve((1u << kLitLenRoot) + kMaxDistance);
    dist.entries.reserve((1u << kDistRoot) + kMaxDistance);
    codelen.entries.reserve(1u << kCodeLenRoot);
  } catch (const std::bad_alloc&) {
    window.clear();
    return kArchiveNoTables;
  }
  return kArchiveOk;
}

// Fills the bit buffer to at least 57 bits. Past the end of the compressed data it feeds zero
// bytes and counts them, so that Overrun() can tell when such bits were really used.
void ArchiveDecoder::State::Refill() {
  if (bit_count > 56) return;
  if (in_len - in_pos >= 8) {
    uint64_t word;
    std::memcpy(&word, input.data() + in_pos, 8);
    bit_acc |= word << bit_count;
    in_pos += static_cast<std::size_t>((63 - bit_count) >> 3);
    bit_count |= 56;
    return;
  }
  while (bit_count <= 56) {
    if (in_pos == in_len && compressed_left > 0 && !read_error) {
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kInputPiece, compressed_left));
      const int64_t got = (*source)(input.data(), want);
      if (got < 0 || static_cast<uint64_t>(got) > want) {
        read_error = true;
      } else {
        in_pos = 0;
        in_len = static_cast<std::size_t>(got);
        compressed_left = got == 0 ? 0 : compressed_left - static_cast<uint64_t>(got);
        if (in_len >= 8) {
          Refill();
          return;
        }
      }
    }
    if (in_pos < in_len)
      bit_acc |= uint64_t{input[in_pos++]} << bit_count;
    else
      ++pad_bytes;
    bit_count += 8;
  }
}

// Reads the code lengths of a dynamic block and builds its tables.
int ArchiveDecoder::State::ReadDynamicHeader() {
  Refill();
  const int nlit = static_cast<int>(Bits(5)) + 257;
  const int ndist = static_cast<int>(Bits(5)) + 1;
  const int ncl = static_cast<int>(Bits(4)) + 4;
  if (nlit > kLitLenCodes || ndist > kDistCodes) return kArchiveBadData;
  std::array<uint8_t, kCodeLenCodes> cl_len{};
  for (int i = ncl - 1; i >= 0; --i) {
    Refill();
    cl_len[kCodeLenOrder[i]] = static_cast<uint8_t>(Bits(3));
  }
  if (Overrun() || !codelen.Build(cl_len.data(), kCodeLenCodes, kCodeLenRoot)) return kArchiveBadData;

  std::array<uint8_t, kLitLenCodes + kDistCodes> lengths{};
  const int total = nlit + ndist;
  for (int i = 0; i < total;) {
    Refill();
    const int sym = Decode(codelen);
    if (sym < 0) return kArchiveBadData;
    if (sym < 16) {
      lengths[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    int repeat;
    if (sym == 16) {
      if (i == 0) return kArchiveBadData;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(Bits(2));
    } else if (sym == 17) {
      repeat = 3 + static_cast<int>(Bits(3));
    } else {
      repeat = 11 + static_cast<int>(Bits(7));
    }
    if (i + repeat > total) return kArchiveBadData;
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
    if (Overrun()) return kArchiveBadData;
  }
  if (Overrun() || lengths[kEndOfBlock] == 0) return kArchiveBadData;
  if (!litlen.Build(lengths.data(), nlit, kLitLenRoot)) return kArchiveBadData;
  if (!dist.Build(lengths.data() + nlit, ndist, kDistRoot)) return kArchiveBadData;
  return kArchiveOk;
}

ArchiveDecoder::ArchiveDecoder() : state_(std::make_unique<State>()) {}
ArchiveDecoder::~ArchiveDecoder() = default;

int ArchiveDecoder::Decompress(const ArchiveReadFn& source, uint64_t compressed_length, uint64_t size,
                               const ArchiveWriteFn& sink, const ArchiveProgress& progress) {
  State& s = *state_;
  if (const int rc = s.Allocate(); rc != kArchiveOk) return rc;
  s.source = &source;
  s.compressed_left = compressed_length;
  s.in_pos = s.in_len = 0;
  s.bit_acc = 0;
  s.bit_count = 0;
  s.pad_bytes = 0;
  s.read_error = false;

  uint8_t* const w = s.window.data();
  std::size_t wpos = 0;     // next byte of the window to fill
  std::size_t flushed = 0;  // window bytes before this are written
  uint64_t produced = 0;
  auto flush = [&]() -> bool {
    if (wpos > flushed && !sink(w + flushed, wpos - flushed)) return false;
    flushed = wpos;
    return true;
  };

  int rc = kArchiveOk;
  while (produced < size) {
    s.Refill();
    const bool dynamic = s.Bits(1) != 0;
    const CodeTable* ll = &s.fixed_litlen;
    const CodeTable* dt = &s.fixed_dist;
    if (dynamic) {
      if ((rc = s.ReadDynamicHeader()) != kArchiveOk) break;
      ll = &s.litlen;
      dt = &s.dist;
    }
    for (;;) {
      if (progress.cancel_requested && progress.cancel_requested()) {
        rc = kArchiveCancelled;
        break;
      }
      s.Refill();
      const int sym = s.Decode(*ll);
      if (sym < 0) {
        rc = kArchiveBadData;
        break;
      }
      if (sym < 256) {
        if (produced == size) {
          rc = kArchiveBadData;
          break;
        }
        w[wpos++] = static_cast<uint8_t>(sym);
        ++produced;
      } else if (sym == kEndOfBlock) {
        if (s.Overrun()) rc = kArchiveBadData;
        break;
      } else {
        const int lc = sym - 257;
        if (lc >= 29) {
          rc = kArchiveBadData;
          break;
        }
        const uint32_t len = kLengthBase[lc] + s.Bits(kLengthExtra[lc]);
        const int dc = s.Decode(*dt);
        if (dc < 0 || dc >= kDistCodes) {
          rc = kArchiveBadData;
          break;
        }
        const uint32_t d = kDistBase[dc] + s.Bits(kDistExtra[dc]);
        if (d > produced || len > size - produced) {
          rc = kArchiveBadData;
          break;
        }
        uint8_t* dst = w + wpos;
        const uint8_t* src = dst - d;
        if (d >= 8) {
          for (uint32_t i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
        } else {
          for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
        }
        wpos += len;
        produced += len;
      }
      if (s.Overrun()) {
        rc = kArchiveBadData;
        break;
      }
      if (wpos >= kWindowFlushAt) {
        if (!flush()) {
          rc = kArchiveWriteFailed;
          break;
        }
        std::memmove(w, w + wpos - kHistory, kHistory);
        wpos = flushed = kHistory;
      }
    }
    if (rc != kArchiveOk) break;
  }
  if (s.read_error && (rc == kArchiveOk || rc == kArchiveBadData)) rc = kArchiveReadFailed;
  if (rc == kArchiveOk && !flush()) rc = kArchiveWriteFailed;
  return rc;
}

}  // namespace zk::protect
