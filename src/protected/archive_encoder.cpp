// Archive encoder: LZ77 over a sliding 64 KiB window with 12-bit hash chains and one-step lazy
// evaluation, symbols buffered in groups of 16 and coded in blocks of about 20 KiB of symbol
// buffer, each with the fixed codes or with dynamic length-limited codes.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/byte_order.h"
#include "protected/archive_coder.h"
#include "protected/archive_huffman.h"
#include "protected/archive_lz.h"
#include "protected/archive_symbols.h"

namespace zk::protect {

using namespace coder;

namespace {

constexpr std::size_t kWindowSize = 65536;
constexpr std::size_t kWindowPad = 16;  // lets match extension read whole words near the end
constexpr uint64_t kSlideStep = 10240;
constexpr uint64_t kLookahead = kMaxMatch + 4;  // a match at the next position, and its hash
constexpr int kHashBits = 12;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kChainMask = kMaxDistance - 1;
constexpr uint32_t kNoPos = UINT32_MAX;
constexpr int kMaxChain = 78;
constexpr int kLazyUpTo = 10;               // search the next position when the match is this short
constexpr uint32_t kFarForOneMore = 22786;  // a one-byte gain is not worth going this much further back
constexpr int kRunRuleLength = 11;          // runs of one byte this long at distance >= 4 are refused
constexpr uint32_t kRunRuleDistance = 4;

// Symbol buffer accounting: a group is a 16-bit flag word and up to 16 items (a literal is one
// byte, a match three); a block ends at the fifth time the buffer has grown by more than 4 071
// bytes, checked after each full group.
constexpr int kGroupItems = 16;
constexpr uint32_t kCountGrowth = 4071;
constexpr int kCountsPerBlock = 5;
constexpr std::size_t kMaxBlockItems = 32768;  // > (5 * (4071 + 50)) * 16 / 18

constexpr std::size_t kOutBufferSize = 5632;
constexpr std::size_t kOutFlushAbove = 5119;

// Length (minus 3) -> length code index 0..28, and distance (minus 1) -> distance code, built once.
struct SymbolMaps {
  std::array<uint8_t, 256> length_code{};
  std::array<uint8_t, 512> dist_code{};  // [d] for d < 256, [256 + (d >> 7)] above
  std::array<uint16_t, kFixedLitLenCodes> fixed_ll_code{};
  std::array<uint8_t, kFixedLitLenCodes> fixed_ll_bits{};
  std::array<uint16_t, kFixedDistCodes> fixed_d_code{};
  std::array<uint8_t, kFixedDistCodes> fixed_d_bits{};

  SymbolMaps() {
    for (int code = 0; code < 29; ++code) {
      const int first = kLengthBase[code] - 3;
      const int last = code == 28 ? 255 : kLengthBase[code + 1] - 4;
      for (int l = first; l <= last && l < 256; ++l) length_code[l] = static_cast<uint8_t>(code);
    }
    for (int code = 0; code < kDistCodes; ++code) {
      const uint32_t first = kDistBase[code] - 1u;
      const uint32_t last = first + (1u << kDistExtra[code]) - 1;
      for (uint32_t d = first; d <= last; ++d) {
        if (d < 256)
          dist_code[d] = static_cast<uint8_t>(code);
        else
          dist_code[256 + (d >> 7)] = static_cast<uint8_t>(code);
      }
    }
    for (int s = 0; s < kFixedLitLenCodes; ++s) fixed_ll_bits[s] = FixedLitLenBits(s);
    for (int s = 0; s < kFixedDistCodes; ++s) fixed_d_bits[s] = kFixedDistBits;
    BuildReversedCodes(fixed_ll_bits.data(), kFixedLitLenCodes, fixed_ll_code.data());
    BuildReversedCodes(fixed_d_bits.data(), kFixedDistCodes, fixed_d_code.data());
  }
  int DistCode(uint32_t dist_minus1) const {
    return dist_minus1 < 256 ? dist_code[dist_minus1] : dist_code[256 + (dist_minus1 >> 7)];
  }
};

const SymbolMaps& Maps() {
  static const SymbolMaps maps;
  return maps;
}

using le::Load16;

// A match result: len 1 means "no match" (emit a literal).
struct Match {
  uint32_t len = 1;
  uint32_t dist = 0;
};

}  // namespace

struct ArchiveEncoder::State {
  std::vector<uint8_t> window;              // kWindowSize + kWindowPad
  std::vector<uint32_t> head;               // kHashSize, absolute positions
  std::vector<uint32_t> prev;               // kMaxDistance, indexed by position mod 32 768
  std::vector<uint8_t> item_value;          // literal byte, or match length - 3
  std::vector<uint16_t> item_dist;          // 0 for a literal, else the match distance (1..32 768)
  std::vector<uint8_t> out;                 // kOutBufferSize
  std::vector<LzItem>* observed = nullptr;  // MatchItems() collects the items here

  // Per-entry state.
  const ArchiveReadFn* source = nullptr;
  const ArchiveWriteFn* sink = nullptr;
  const ArchiveProgress* progress = nullptr;
  uint64_t size = 0;
  uint64_t base = 0;      // absolute position of window[0]
  uint64_t filled = 0;    // valid bytes in window
  uint64_t inserted = 0;  // next position to enter the hash chains
  uint64_t next_step = 0;
  uint32_t too_far = 0;

  std::size_t items = 0;
  int group_items = 0;
  uint32_t buffer_bytes = 0;
  uint32_t bytes_at_count = 0;
  int counts = 0;

  uint64_t bit_acc = 0;
  int bit_count = 0;
  uint64_t total_bits = 0;
  std::size_t out_pending = 0;
  uint64_t written = 0;
  bool write_failed = false;

  int Allocate();
  int Refill(uint64_t pos);
  void InsertThrough(uint64_t pos);
  Match Find(uint64_t pos, uint32_t best_len, uint32_t best_dist) const;
  bool Emit(uint8_t value, uint16_t dist);
  void EncodeBlock();
  void SendFixed();
  void SendDynamic();
  void Put(uint32_t bits, int count);
  void FlushWords();
  void Finish();
};

int ArchiveEncoder::State::Allocate() {
  if (!window.empty()) return kArchiveOk;
  try {
    window.assign(kWindowSize + kWindowPad, 0);
  } catch (const std::bad_alloc&) {
    return kArchiveNoWindow;
  }
  try {
    head.assign(kHashSize, kNoPos);
    prev.assign(kMaxDistance, kNoPos);
    item_value.assign(kMaxBlockItems, 0);
    item_dist.assign(kMaxBlockItems, 0);
    out.assign(kOutBufferSize, 0);
  } catch (const std::bad_alloc&) {
    window.clear();
    return kArchiveNoTables;
  }
  return kArchiveOk;
}

// Makes sure the window holds the bytes [pos, pos + kLookahead) that exist, sliding the kept
// data down in steps of kSlideStep while keeping the 32 768 bytes before pos.
int ArchiveEncoder::State::Refill(uint64_t pos) {
  const uint64_t need_end = std::min(size, pos + kLookahead);
  if (base + filled >= need_end) return kArchiveOk;
  const uint64_t rel = pos - base;
  if (rel >= kMaxDistance + kSlideStep) {
    const uint64_t shift = (rel - kMaxDistance) / kSlideStep * kSlideStep;
    std::memmove(window.data(), window.data() + shift, filled - shift);
    base += shift;
    filled -= shift;
  }
  while (filled < kWindowSize && base + filled < size) {
    const uint64_t want = std::min<uint64_t>(kWindowSize - filled, size - (base + filled));
    const int64_t got = (*source)(window.data() + filled, want);
    if (got <= 0 || static_cast<uint64_t>(got) > want) return kArchiveReadFailed;
    filled += static_cast<uint64_t>(got);
  }
  return kArchiveOk;
}

// Enters every position up to and including pos into the hash chains (positions with fewer
// than three bytes left have no hash and are skipped).
void ArchiveEncoder::State::InsertThrough(uint64_t pos) {
  const uint64_t last = std::min(pos + 1, size >= 3 ? size - 2 : 0);  // positions with a full hash
  uint32_t* const heads = head.data();
  uint32_t* const chain = prev.data();
  for (const uint8_t* p = window.data() + (inserted < last ? inserted - base : 0); inserted < last;
       ++inserted, ++p) {
    const uint32_t h = ((uint32_t{p[0]} << 8) + (uint32_t{p[1]} << 4) + p[2]) & (kHashSize - 1);
    const uint32_t at = static_cast<uint32_t>(inserted);
    chain[at & kChainMask] = heads[h];
    heads[h] = at;
  }
  if (inserted <= pos) inserted = pos + 1;
}

// Searches the chain of pos (already inserted) for a match longer than best_len. With
// best_len 1 this is the full search; with the current match's length it looks only for a
// longer one. Returns len 1 when nothing acceptable and longer was found.
Match ArchiveEncoder::State::Find(uint64_t pos, uint32_t best_len, uint32_t best_dist) const {
  Match none;
  if (pos + kMinMatch > size) return none;
  const uint32_t max_len = static_cast<uint32_t>(std::min<uint64_t>(kMaxMatch, size - pos));
  if (best_len >= max_len) return none;
  const uint32_t start_len = best_len;
  const uint8_t* cur = window.data() + (pos - base);
  const uint32_t at = static_cast<uint32_t>(pos);
  const uint32_t* const chain = prev.data();
  const uint8_t* const win = window.data();
  const uint16_t cur_start = Load16(cur);
  uint16_t cur_end = Load16(cur + best_len - 1);
  uint32_t cand = chain[at & kChainMask];
  for (int tries = 0; tries < kMaxChain && cand != kNoPos && cand < at; ++tries) {
    const uint32_t dist = at - cand;
    if (dist > kMaxDistance) break;
    const uint8_t* m = win + (cand - base);
    // The two bytes ending one past the best length first: they reject most candidates.
    if (Load16(m + best_len - 1) == cur_end && Load16(m) == cur_start) {
      uint32_t len = 2;
      while (len + 8 <= max_len) {
        uint64_t a, b;
        std::memcpy(&a, m + len, 8);
        std::memcpy(&b, cur + len, 8);
        if (a != b) {
          len += static_cast<uint32_t>(__builtin_ctzll(a ^ b) >> 3);
          goto extended;
        }
        len += 8;
      }
      while (len < max_len && m[len] == cur[len]) ++len;
    extended:
      if (len > best_len && !(best_len >= 2 && len == best_len + 1 && dist >= best_dist + kFarForOneMore)) {
        best_len = len;
        best_dist = dist;
        if (len >= max_len) break;
        cur_end = Load16(cur + best_len - 1);
      }
    }
    const uint32_t next = chain[cand & kChainMask];
    if (next == kNoPos || next >= cand) break;
    cand = next;
  }
  if (best_len <= start_len || best_len < kMinMatch) return none;
  if (best_len >= static_cast<uint32_t>(kRunRuleLength) && best_dist >= kRunRuleDistance &&
      std::all_of(cur + 1, cur + best_len, [&](uint8_t b) { return b == cur[0]; })) {
    return none;
  }
  return {best_len, best_dist};
}

// Buffers one item (dist 0: literal `value`; else a match of length value + 3) and encodes a
// block when the buffer accounting says so. Returns false when writing failed.
bool ArchiveEncoder::State::Emit(uint8_t value, uint16_t dist) {
  if (observed) observed->push_back(dist ? LzItem{value + 3u, dist, 0} : LzItem{1, 0, value});
  if (group_items == 0) buffer_bytes += 2;
  buffer_bytes += dist ? 3 : 1;
  item_value[items] = value;
  item_dist[items] = dist;
  ++items;
  if (++group_items == kGroupItems) {
    group_items = 0;
    if (buffer_bytes - bytes_at_count > kCountGrowth) {
      bytes_at_count = buffer_bytes;
      if (++counts == kCountsPerBlock) EncodeBlock();
    }
  }
  return !write_failed;
}

void ArchiveEncoder::State::Put(uint32_t bits, int count) {
  bit_acc |= uint64_t{bits} << bit_count;
  bit_count += count;
  total_bits += static_cast<uint64_t>(count);
  if (bit_count >= 32) {
    const uint32_t word = static_cast<uint32_t>(bit_acc);
    out[out_pending++] = static_cast<uint8_t>(word);
    out[out_pending++] = static_cast<uint8_t>(word >> 8);
    out[out_pending++] = static_cast<uint8_t>(word >> 16);
    out[out_pending++] = static_cast<uint8_t>(word >> 24);
    bit_acc >>= 32;
    bit_count -= 32;
    if (out_pending > kOutFlushAbove) FlushWords();
  }
}

void ArchiveEncoder::State::FlushWords() {
  if (out_pending == 0 || write_failed) {
    out_pending = 0;
    return;
  }
  if (!(*sink)(out.data(), out_pending))
    write_failed = true;
  else
    written += out_pending;
  out_pending = 0;
}

void ArchiveEncoder::State::EncodeBlock() {
  uint32_t covered = 0;
  for (std::size_t i = 0; i < items; ++i) covered += item_dist[i] ? item_value[i] + 3u : 1u;
  if (covered < kFixedBlockBelow)
    SendFixed();
  else
    SendDynamic();
  items = 0;
  group_items = 0;
  buffer_bytes = 0;
  bytes_at_count = 0;
  counts = 0;
}

void ArchiveEncoder::State::SendFixed() {
  const SymbolMaps& maps = Maps();
  Put(0, 1);
  for (std::size_t i = 0; i < items; ++i) {
    const uint32_t v = item_value[i];
    const uint32_t d = item_dist[i];
    if (d == 0) {
      Put(maps.fixed_ll_code[v], maps.fixed_ll_bits[v]);
      continue;
    }
    const int lc = maps.length_code[v];
    Put(maps.fixed_ll_code[257 + lc], maps.fixed_ll_bits[257 + lc]);
    if (kLengthExtra[lc]) Put(v + 3 - kLengthBase[lc], kLengthExtra[lc]);
    const int dc = maps.DistCode(d - 1);
    Put(maps.fixed_d_code[dc], kFixedDistBits);
    if (kDistExtra[dc]) Put(d - kDistBase[dc], kDistExtra[dc]);
  }
  Put(maps.fixed_ll_code[kEndOfBlock], maps.fixed_ll_bits[kEndOfBlock]);
}

void ArchiveEncoder::State::SendDynamic() {
  const SymbolMaps& maps = Maps();
  std::array<uint32_t, kLitLenCodes> ll_freq{};
  std::array<uint32_t, kDistCodes> d_freq{};
  for (std::size_t i = 0; i < items; ++i) {
    if (item_dist[i] == 0) {
      ++ll_freq[item_value[i]];
    } else {
      ++ll_freq[257 + maps.length_code[item_value[i]]];
      ++d_freq[maps.DistCode(item_dist[i] - 1u)];
    }
  }
  ll_freq[kEndOfBlock] = 1;

  std::array<uint8_t, kLitLenCodes> ll_len{};
  std::array<uint8_t, kDistCodes> d_len{};
  BuildLimitedLengths(ll_freq.data(), kLitLenCodes, kMaxCodeBits, ll_len.data());
  BuildLimitedLengths(d_freq.data(), kDistCodes, kMaxCodeBits, d_len.data());
  std::array<uint16_t, kLitLenCodes> ll_code{};
  std::array<uint16_t, kDistCodes> d_code{};
  BuildReversedCodes(ll_len.data(), kLitLenCodes, ll_code.data());
  BuildReversedCodes(d_len.data(), kDistCodes, d_code.data());

  int nlit = kLitLenCodes;
  while (nlit > 257 && ll_len[nlit - 1] == 0) --nlit;
  int ndist = kDistCodes;
  while (ndist > 1 && d_len[ndist - 1] == 0) --ndist;

  // Both length lists as one sequence, run-length coded: 16 repeats the previous length 3-6
  // times, 17 codes 3-10 zeros, 18 codes 11-137 zeros.
  std::array<uint8_t, kLitLenCodes + kDistCodes> seq{};
  std::copy_n(ll_len.begin(), nlit, seq.begin());
  std::copy_n(d_len.begin(), ndist, seq.begin() + nlit);
  const int total = nlit + ndist;
  struct Rle {
    uint8_t sym;
    uint8_t extra;
  };
  std::array<Rle, kLitLenCodes + kDistCodes> rle{};
  int nrle = 0;
  std::array<uint32_t, kCodeLenCodes> cl_freq{};
  for (int i = 0; i < total;) {
    const uint8_t len = seq[i];
    int run = 1;
    while (i + run < total && seq[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      while (run >= 11) {
        const int n = std::min(run, 137);
        rle[nrle++] = {18, static_cast<uint8_t>(n - 11)};
        run -= n;
      }
      if (run >= 3) {
        rle[nrle++] = {17, static_cast<uint8_t>(run - 3)};
        run = 0;
      }
      for (; run > 0; --run) rle[nrle++] = {0, 0};
    } else {
      rle[nrle++] = {len, 0};
      --run;
      while (run >= 3) {
        const int n = std::min(run, 6);
        rle[nrle++] = {16, static_cast<uint8_t>(n - 3)};
        run -= n;
      }
      for (; run > 0; --run) rle[nrle++] = {len, 0};
    }
  }
  for (int i = 0; i < nrle; ++i) ++cl_freq[rle[i].sym];
  std::array<uint8_t, kCodeLenCodes> cl_len{};
  std::array<uint16_t, kCodeLenCodes> cl_code{};
  BuildLimitedLengths(cl_freq.data(), kCodeLenCodes, kMaxCodeLenBits, cl_len.data());
  BuildReversedCodes(cl_len.data(), kCodeLenCodes, cl_code.data());
  int ncl = kCodeLenCodes;
  while (ncl > 4 && cl_len[kCodeLenOrder[ncl - 1]] == 0) --ncl;

  Put(1, 1);
  Put(static_cast<uint32_t>(nlit - 257), 5);
  Put(static_cast<uint32_t>(ndist - 1), 5);
  Put(static_cast<uint32_t>(ncl - 4), 4);
  for (int i = ncl - 1; i >= 0; --i) Put(cl_len[kCodeLenOrder[i]], 3);
  static constexpr std::array<uint8_t, 3> kRepeatBits = {2, 3, 7};
  for (int i = 0; i < nrle; ++i) {
    const int s = rle[i].sym;
    Put(cl_code[s], cl_len[s]);
    if (s >= 16) Put(rle[i].extra, kRepeatBits[s - 16]);
  }

  for (std::size_t i = 0; i < items; ++i) {
    const uint32_t v = item_value[i];
    const uint32_t d = item_dist[i];
    if (d == 0) {
      Put(ll_code[v], ll_len[v]);
      continue;
    }
    const int lc = maps.length_code[v];
    Put(ll_code[257 + lc], ll_len[257 + lc]);
    if (kLengthExtra[lc]) Put(v + 3 - kLengthBase[lc], kLengthExtra[lc]);
    const int dc = maps.DistCode(d - 1);
    Put(d_code[dc], d_len[dc]);
    if (kDistExtra[dc]) Put(d - kDistBase[dc], kDistExtra[dc]);
  }
  Put(ll_code[kEndOfBlock], ll_len[kEndOfBlock]);
}

// Writes the partly filled last word byte by byte, and one zero byte when the stream's bit
// count ends exactly on a 32-bit boundary.
void ArchiveEncoder::State::Finish() {
  const bool on_word = total_bits % 32 == 0;
  while (bit_count > 0) {
    out[out_pending++] = static_cast<uint8_t>(bit_acc);
    bit_acc >>= 8;
    bit_count = std::max(0, bit_count - 8);
  }
  if (on_word) out[out_pending++] = 0;
  FlushWords();
}

std::vector<LzItem> coder::MatchItems(std::span<const uint8_t> input) {
  std::vector<LzItem> items;
  ArchiveEncoder encoder;
  encoder.state_->observed = &items;
  std::size_t offset = 0;
  const ArchiveReadFn source = [&](uint8_t* buffer, std::size_t capacity) -> int64_t {
    const std::size_t n = std::min(capacity, input.size() - offset);
    std::memcpy(buffer, input.data() + offset, n);
    offset += n;
    return static_cast<int64_t>(n);
  };
  const ArchiveWriteFn sink = [](const uint8_t*, std::size_t) { return true; };
  encoder.Compress(source, input.size(), sink, {}, nullptr);
  return items;
}

ArchiveEncoder::ArchiveEncoder() : state_(std::make_unique<State>()) {}
ArchiveEncoder::~ArchiveEncoder() = default;

int ArchiveEncoder::Compress(const ArchiveReadFn& source, uint64_t size, const ArchiveWriteFn& sink,
                             const ArchiveProgress& progress, uint64_t* compressed_length) {
  State& s = *state_;
  if (compressed_length) *compressed_length = 0;
  if (size > kArchiveMaxEntrySize) return kArchiveReadFailed;
  if (const int rc = s.Allocate(); rc != kArchiveOk) return rc;
  s.source = &source;
  s.sink = &sink;
  s.progress = &progress;
  s.size = size;
  s.base = s.filled = s.inserted = 0;
  s.next_step = kArchiveProgressStep;
  s.too_far = size < 16384 ? 512 : 256;
  s.items = 0;
  s.group_items = s.counts = 0;
  s.buffer_bytes = s.bytes_at_count = 0;
  s.bit_acc = 0;
  s.bit_count = 0;
  s.total_bits = 0;
  s.out_pending = 0;
  s.written = 0;
  s.write_failed = false;
  std::fill(s.head.begin(), s.head.end(), kNoPos);
  std::fill(s.prev.begin(), s.prev.end(), kNoPos);

  int rc = kArchiveOk;
  uint64_t pos = 0;
  Match cur;
  bool have_cur = false;
  // Called before each item: the host may cancel.
  auto cancelled = [&] { return progress.cancel_requested && progress.cancel_requested(); };
  auto advance = [&](uint64_t by) {
    pos += by;
    while (pos >= s.next_step) {
      if (progress.step) progress.step();
      s.next_step += kArchiveProgressStep;
    }
  };

  while (pos < size) {
    if ((rc = s.Refill(pos)) != kArchiveOk) break;
    if (!have_cur) {
      s.InsertThrough(pos);
      cur = s.Find(pos, 1, 0);
    }
    have_cur = false;
    if (cur.len <= static_cast<uint32_t>(kLazyUpTo) && pos + 1 < size) {
      s.InsertThrough(pos + 1);
      const Match next = cur.len < 4 ? s.Find(pos + 1, 1, 0) : s.Find(pos + 1, cur.len, cur.dist);
      if (next.len > cur.len || cur.len == 1 || (cur.len == 3 && cur.dist > s.too_far)) {
        if (cancelled()) {
          rc = kArchiveCancelled;
          break;
        }
        if (!s.Emit(s.window[pos - s.base], 0)) break;
        advance(1);
        cur = next;
        have_cur = true;
        continue;
      }
    }
    if (cancelled()) {
      rc = kArchiveCancelled;
      break;
    }
    if (cur.len == 1) {
      if (!s.Emit(s.window[pos - s.base], 0)) break;
      advance(1);
      continue;
    }
    if (!s.Emit(static_cast<uint8_t>(cur.len - kMinMatch), static_cast<uint16_t>(cur.dist))) break;
    s.InsertThrough(pos + cur.len - 1);
    advance(cur.len);
  }
  if (rc == kArchiveOk && !s.write_failed) {
    // The rest goes out as the last block; an empty input still gets its one (empty) block.
    if (s.items > 0 || size == 0) s.EncodeBlock();
    s.Finish();
  }
  if (rc == kArchiveOk && s.write_failed) rc = kArchiveWriteFailed;
  if (compressed_length) *compressed_length = s.written;
  return rc;
}

}  // namespace zk::protect
