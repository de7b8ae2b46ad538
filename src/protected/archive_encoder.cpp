// Archive encoder: LZ77 with 12-bit hash chains over the 32 KiB before each position and one-step
// lazy evaluation, symbols buffered in groups of 16 and coded in blocks of about 20 KiB of symbol
// buffer, each with the fixed codes or with dynamic length-limited codes.
//
// The entry is cut into segments of kArchiveSegmentSize bytes, each coded on its own: its
// matches may reach back into the 32 KiB before it (the hash chains are primed with those
// positions), none runs past its end, and its last block ends with it. Segments are therefore
// coded on several threads and their bit strings joined in order; the cuts depend only on the
// entry, so the stream is the same at any thread count.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "cipher/huffman.h"
#include "cipher/zlib10_parallel.h"
#include "platform/byte_order.h"
#include "protected/archive_coder.h"
#include "protected/archive_lz.h"
#include "protected/archive_symbols.h"

namespace zk::protect {

using namespace coder;
using cipher::BuildLimitedLengths;
using cipher::BuildReversedCodes;

namespace {

constexpr uint64_t kSegment = kArchiveSegmentSize;
constexpr uint64_t kHistory = kMaxDistance;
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

// Room a block may take in the bit writer: 48 bits per item at most (15-bit length code, 5
// extra bits, 15-bit distance code, 13 extra bits), and the code tables before them.
constexpr std::size_t kItemBytesMax = 6;
constexpr std::size_t kBlockHeaderBytesMax = 1024;

// Workers look at the stop flag every this many items.
constexpr uint64_t kStopCheckItems = 4096;

// Joined output is handed to the sink in pieces of this size.
constexpr std::size_t kJoinBuffer = 64 * 1024;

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

// Bits least significant first into a byte vector; Reserve() before a block makes the room that
// Put() then takes unchecked.
struct BitWriter {
  std::vector<uint8_t> bytes;
  std::size_t pos = 0;  // whole 32-bit words written so far, in bytes
  uint64_t acc = 0;
  int count = 0;

  void Reset() {
    pos = 0;
    acc = 0;
    count = 0;
  }
  void Reserve(std::size_t more) {
    if (bytes.size() < pos + more) bytes.resize(std::max(pos + more, bytes.size() * 2));
  }
  void Put(uint32_t bits, int n) {
    acc |= uint64_t{bits} << count;
    count += n;
    if (count >= 32) {
      le::Store32(bytes.data() + pos, static_cast<uint32_t>(acc));
      pos += 4;
      acc >>= 32;
      count -= 32;
    }
  }
  // Writes out the partly filled word; returns the count of bits written in all.
  uint64_t Close() {
    const uint64_t bits = uint64_t{pos} * 8 + static_cast<uint64_t>(count);
    Reserve(8);
    for (; count > 0; count -= 8, acc >>= 8) bytes[pos++] = static_cast<uint8_t>(acc);
    count = 0;
    return bits;
  }
};

// Joins bit strings in order into one byte stream for the sink.
class BitJoiner {
 public:
  explicit BitJoiner(const ArchiveWriteFn& sink) : sink_(sink), buf_(kJoinBuffer + 8) {}

  // Appends the first `bits` bits of `p` (its last byte may be partly used, with zero bits above).
  bool Append(const uint8_t* p, uint64_t bits) {
    const std::size_t n = static_cast<std::size_t>(bits / 8);
    const int rem = static_cast<int>(bits % 8);
    total_ += bits;
    if (k_ == 0) {
      if (!Flush() || (n && !Write(p, n))) return false;
    } else {
      std::size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        const uint64_t w = le::Load64(p + i);
        if (fill_ + 8 > kJoinBuffer && !Flush()) return false;
        le::Store64(buf_.data() + fill_, (w << k_) | acc_);
        fill_ += 8;
        acc_ = w >> (64 - k_);
      }
      for (; i < n; ++i) {
        if (!Byte(static_cast<uint8_t>(acc_ | (uint32_t{p[i]} << k_)))) return false;
        acc_ = p[i] >> (8 - k_);
      }
    }
    if (rem) {
      acc_ |= uint64_t{static_cast<uint8_t>(p[n] & ((1u << rem) - 1))} << k_;
      k_ += rem;
      if (k_ >= 8) {
        if (!Byte(static_cast<uint8_t>(acc_))) return false;
        acc_ >>= 8;
        k_ -= 8;
      }
    }
    return true;
  }

  // Writes the partly filled last byte, and one zero byte when the stream's bit count ends
  // exactly on a 32-bit boundary.
  bool Finish() {
    if (k_ > 0 && !Byte(static_cast<uint8_t>(acc_))) return false;
    if (total_ % 32 == 0 && !Byte(0)) return false;
    k_ = 0;
    acc_ = 0;
    return Flush();
  }

  uint64_t written() const { return written_; }

 private:
  bool Byte(uint8_t b) {
    if (fill_ == kJoinBuffer && !Flush()) return false;
    buf_[fill_++] = b;
    return true;
  }
  bool Write(const uint8_t* p, std::size_t n) {
    if (!sink_(p, n)) return false;
    written_ += n;
    return true;
  }
  bool Flush() {
    const std::size_t n = fill_;
    fill_ = 0;
    return n == 0 || Write(buf_.data(), n);
  }

  const ArchiveWriteFn& sink_;
  std::vector<uint8_t> buf_;
  std::size_t fill_ = 0;
  uint64_t acc_ = 0;  // k_ bits not yet written
  int k_ = 0;
  uint64_t total_ = 0;
  uint64_t written_ = 0;
};

// What a segment's coding may look at besides its data: on the calling thread the host's
// progress (polled before every item, stepped as input is coded), on a worker the stop flag.
struct SegmentHooks {
  const ArchiveProgress* progress = nullptr;
  uint64_t* next_step = nullptr;
  const std::atomic<bool>* stop = nullptr;
  std::vector<LzItem>* observed = nullptr;
};

// Codes one segment at a time; the tables are kept for the next one.
class SegmentCoder {
 public:
  int Allocate();
  // Codes the positions [start, end) of an entry of `size` bytes into `w` (reset first, closed
  // after). `data` holds the positions from `base`: the history (at most 32 KiB) and the
  // segment. `*items` receives the count of coded items. Returns kArchiveOk or kArchiveCancelled.
  int Code(const uint8_t* data, uint64_t base, uint64_t start, uint64_t end, uint64_t size,
           const SegmentHooks& hooks, BitWriter& w, uint64_t* bits, uint64_t* items);

 private:
  void InsertThrough(uint64_t pos);
  Match Find(uint64_t pos, uint32_t best_len, uint32_t best_dist) const;
  void Emit(uint8_t value, uint16_t dist, BitWriter& w);
  void EncodeBlock(BitWriter& w);
  void SendFixed(BitWriter& w);
  void SendDynamic(BitWriter& w);

  std::vector<uint32_t> head;       // kHashSize, absolute positions
  std::vector<uint32_t> prev;       // kMaxDistance, indexed by position mod 32 768
  std::vector<uint8_t> item_value;  // literal byte, or match length - 3
  std::vector<uint16_t> item_dist;  // 0 for a literal, else the match distance (1..32 768)

  const uint8_t* data_ = nullptr;
  uint64_t base_ = 0;      // position of data_[0]
  uint64_t end_ = 0;       // end of the segment
  uint64_t inserted_ = 0;  // next position to enter the hash chains
  uint32_t too_far_ = 0;
  std::vector<LzItem>* observed_ = nullptr;

  std::size_t items_ = 0;
  int group_items_ = 0;
  uint32_t buffer_bytes_ = 0;
  uint32_t bytes_at_count_ = 0;
  int counts_ = 0;
};

int SegmentCoder::Allocate() {
  if (!head.empty()) return kArchiveOk;
  try {
    head.assign(kHashSize, kNoPos);
    prev.assign(kMaxDistance, kNoPos);
    item_value.assign(kMaxBlockItems, 0);
    item_dist.assign(kMaxBlockItems, 0);
  } catch (const std::bad_alloc&) {
    head.clear();
    return kArchiveNoTables;
  }
  return kArchiveOk;
}

// Enters every position up to and including pos into the hash chains (positions with fewer
// than three bytes left in the segment have no hash and are skipped: no match can start there).
void SegmentCoder::InsertThrough(uint64_t pos) {
  const uint64_t last = std::min(pos + 1, end_ >= 3 ? end_ - 2 : 0);  // positions with a full hash
  uint32_t* const heads = head.data();
  uint32_t* const chain = prev.data();
  for (const uint8_t* p = data_ + (inserted_ < last ? inserted_ - base_ : 0); inserted_ < last;
       ++inserted_, ++p) {
    const uint32_t h = ((uint32_t{p[0]} << 8) + (uint32_t{p[1]} << 4) + p[2]) & (kHashSize - 1);
    const uint32_t at = static_cast<uint32_t>(inserted_);
    chain[at & kChainMask] = heads[h];
    heads[h] = at;
  }
  if (inserted_ <= pos) inserted_ = pos + 1;
}

// Searches the chain of pos (already inserted) for a match longer than best_len. With
// best_len 1 this is the full search; with the current match's length it looks only for a
// longer one. Returns len 1 when nothing acceptable and longer was found.
Match SegmentCoder::Find(uint64_t pos, uint32_t best_len, uint32_t best_dist) const {
  Match none;
  if (pos + kMinMatch > end_) return none;
  const uint32_t max_len = static_cast<uint32_t>(std::min<uint64_t>(kMaxMatch, end_ - pos));
  if (best_len >= max_len) return none;
  const uint32_t start_len = best_len;
  const uint8_t* cur = data_ + (pos - base_);
  const uint32_t at = static_cast<uint32_t>(pos);
  const uint32_t* const chain = prev.data();
  const uint8_t* const win = data_;
  const uint16_t cur_start = Load16(cur);
  uint16_t cur_end = Load16(cur + best_len - 1);
  uint32_t cand = chain[at & kChainMask];
  for (int tries = 0; tries < kMaxChain && cand != kNoPos && cand < at; ++tries) {
    const uint32_t dist = at - cand;
    if (dist > kMaxDistance) break;
    const uint8_t* m = win + (cand - base_);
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
// block when the buffer accounting says so.
void SegmentCoder::Emit(uint8_t value, uint16_t dist, BitWriter& w) {
  if (observed_) observed_->push_back(dist ? LzItem{value + 3u, dist, 0} : LzItem{1, 0, value});
  if (group_items_ == 0) buffer_bytes_ += 2;
  buffer_bytes_ += dist ? 3 : 1;
  item_value[items_] = value;
  item_dist[items_] = dist;
  ++items_;
  if (++group_items_ == kGroupItems) {
    group_items_ = 0;
    if (buffer_bytes_ - bytes_at_count_ > kCountGrowth) {
      bytes_at_count_ = buffer_bytes_;
      if (++counts_ == kCountsPerBlock) EncodeBlock(w);
    }
  }
}

void SegmentCoder::EncodeBlock(BitWriter& w) {
  w.Reserve(items_ * kItemBytesMax + kBlockHeaderBytesMax);
  uint32_t covered = 0;
  for (std::size_t i = 0; i < items_; ++i) covered += item_dist[i] ? item_value[i] + 3u : 1u;
  if (covered < kFixedBlockBelow)
    SendFixed(w);
  else
    SendDynamic(w);
  items_ = 0;
  group_items_ = 0;
  buffer_bytes_ = 0;
  bytes_at_count_ = 0;
  counts_ = 0;
}

void SegmentCoder::SendFixed(BitWriter& w) {
  const SymbolMaps& maps = Maps();
  w.Put(0, 1);
  for (std::size_t i = 0; i < items_; ++i) {
    const uint32_t v = item_value[i];
    const uint32_t d = item_dist[i];
    if (d == 0) {
      w.Put(maps.fixed_ll_code[v], maps.fixed_ll_bits[v]);
      continue;
    }
    const int lc = maps.length_code[v];
    w.Put(maps.fixed_ll_code[257 + lc], maps.fixed_ll_bits[257 + lc]);
    if (kLengthExtra[lc]) w.Put(v + 3 - kLengthBase[lc], kLengthExtra[lc]);
    const int dc = maps.DistCode(d - 1);
    w.Put(maps.fixed_d_code[dc], kFixedDistBits);
    if (kDistExtra[dc]) w.Put(d - kDistBase[dc], kDistExtra[dc]);
  }
  w.Put(maps.fixed_ll_code[kEndOfBlock], maps.fixed_ll_bits[kEndOfBlock]);
}

void SegmentCoder::SendDynamic(BitWriter& w) {
  const SymbolMaps& maps = Maps();
  std::array<uint32_t, kLitLenCodes> ll_freq{};
  std::array<uint32_t, kDistCodes> d_freq{};
  for (std::size_t i = 0; i < items_; ++i) {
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

  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(nlit - 257), 5);
  w.Put(static_cast<uint32_t>(ndist - 1), 5);
  w.Put(static_cast<uint32_t>(ncl - 4), 4);
  for (int i = ncl - 1; i >= 0; --i) w.Put(cl_len[kCodeLenOrder[i]], 3);
  static constexpr std::array<uint8_t, 3> kRepeatBits = {2, 3, 7};
  for (int i = 0; i < nrle; ++i) {
    const int s = rle[i].sym;
    w.Put(cl_code[s], cl_len[s]);
    if (s >= 16) w.Put(rle[i].extra, kRepeatBits[s - 16]);
  }

  for (std::size_t i = 0; i < items_; ++i) {
    const uint32_t v = item_value[i];
    const uint32_t d = item_dist[i];
    if (d == 0) {
      w.Put(ll_code[v], ll_len[v]);
      continue;
    }
    const int lc = maps.length_code[v];
    w.Put(ll_code[257 + lc], ll_len[257 + lc]);
    if (kLengthExtra[lc]) w.Put(v + 3 - kLengthBase[lc], kLengthExtra[lc]);
    const int dc = maps.DistCode(d - 1);
    w.Put(d_code[dc], d_len[dc]);
    if (kDistExtra[dc]) w.Put(d - kDistBase[dc], kDistExtra[dc]);
  }
  w.Put(ll_code[kEndOfBlock], ll_len[kEndOfBlock]);
}

int SegmentCoder::Code(const uint8_t* data, uint64_t base, uint64_t start, uint64_t end, uint64_t size,
                       const SegmentHooks& hooks, BitWriter& w, uint64_t* bits, uint64_t* items) {
  data_ = data;
  base_ = base;
  end_ = end;
  too_far_ = size < 16384 ? 512 : 256;
  observed_ = hooks.observed;
  items_ = 0;
  group_items_ = counts_ = 0;
  buffer_bytes_ = bytes_at_count_ = 0;
  std::fill(head.begin(), head.end(), kNoPos);
  std::fill(prev.begin(), prev.end(), kNoPos);
  w.Reset();
  *items = 0;
  *bits = 0;
  // The history enters the chains as it would have on the way to this segment.
  inserted_ = base;
  if (start > base) InsertThrough(start - 1);
  inserted_ = start;

  const ArchiveProgress* progress = hooks.progress;
  uint64_t coded = 0;
  uint64_t pos = start;
  // Called before each item: the host may cancel, or another segment has failed.
  auto cancelled = [&] {
    if (progress) return progress->cancel_requested && progress->cancel_requested();
    return hooks.stop && coded % kStopCheckItems == 0 && hooks.stop->load(std::memory_order_acquire);
  };
  auto emit = [&](uint8_t value, uint16_t dist, uint64_t by) {
    Emit(value, dist, w);
    ++coded;
    pos += by;
    if (progress && hooks.next_step) {
      while (pos >= *hooks.next_step) {
        if (progress->step) progress->step();
        *hooks.next_step += kArchiveProgressStep;
      }
    }
  };

  Match cur;
  bool have_cur = false;
  while (pos < end) {
    if (!have_cur) {
      InsertThrough(pos);
      cur = Find(pos, 1, 0);
    }
    have_cur = false;
    if (cur.len <= static_cast<uint32_t>(kLazyUpTo) && pos + 1 < end) {
      InsertThrough(pos + 1);
      const Match next = cur.len < 4 ? Find(pos + 1, 1, 0) : Find(pos + 1, cur.len, cur.dist);
      if (next.len > cur.len || cur.len == 1 || (cur.len == 3 && cur.dist > too_far_)) {
        if (cancelled()) return kArchiveCancelled;
        emit(data_[pos - base_], 0, 1);
        cur = next;
        have_cur = true;
        continue;
      }
    }
    if (cancelled()) return kArchiveCancelled;
    if (cur.len == 1) {
      emit(data_[pos - base_], 0, 1);
      continue;
    }
    const uint64_t at = pos;
    emit(static_cast<uint8_t>(cur.len - kMinMatch), static_cast<uint16_t>(cur.dist), cur.len);
    InsertThrough(at + cur.len - 1);
  }
  // The rest goes out as the segment's last block; an empty entry still gets its one (empty) block.
  if (items_ > 0 || start == end) EncodeBlock(w);
  *bits = w.Close();
  *items = coded;
  return kArchiveOk;
}

// A segment on its way through the workers.
struct Job {
  std::vector<uint8_t> data;  // history and segment
  uint64_t base = 0, start = 0, end = 0;
  BitWriter out;
  uint64_t bits = 0, items = 0;
  int rc = kArchiveOk;
  bool done = false;
};

// Reads exactly `n` bytes; false when the source fails or ends early.
bool ReadFully(const ArchiveReadFn& source, uint8_t* to, uint64_t n) {
  while (n > 0) {
    const int64_t got = source(to, static_cast<std::size_t>(n));
    if (got <= 0 || static_cast<uint64_t>(got) > n) return false;
    to += got;
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

struct ArchiveEncoder::State {
  unsigned threads = 0;                     // 0: the engine's setting
  std::vector<LzItem>* observed = nullptr;  // MatchItems() collects the items here
  SegmentCoder coder;                       // for segments coded on the calling thread
  std::vector<uint8_t> data;                // kHistory + kSegment
  BitWriter out;

  int CompressHere(const ArchiveReadFn& source, uint64_t size, BitJoiner& join,
                   const ArchiveProgress& progress);
  int CompressOnWorkers(const ArchiveReadFn& source, uint64_t size, BitJoiner& join,
                        const ArchiveProgress& progress, unsigned threads);
};

// Segment after segment on the calling thread, the last 32 KiB kept in front of the next one.
int ArchiveEncoder::State::CompressHere(const ArchiveReadFn& source, uint64_t size, BitJoiner& join,
                                        const ArchiveProgress& progress) {
  if (data.empty()) {
    try {
      data.assign(kHistory + kSegment, 0);
    } catch (const std::bad_alloc&) {
      return kArchiveNoWindow;
    }
  }
  if (const int rc = coder.Allocate(); rc != kArchiveOk) return rc;
  uint64_t next_step = kArchiveProgressStep;
  const SegmentHooks hooks{&progress, &next_step, nullptr, observed};
  uint64_t base = 0;
  uint64_t start = 0;
  do {
    const uint64_t end = std::min(size, start + kSegment);
    if (!ReadFully(source, data.data() + (start - base), end - start)) return kArchiveReadFailed;
    uint64_t bits = 0, items = 0;
    if (const int rc = coder.Code(data.data(), base, start, end, size, hooks, out, &bits, &items);
        rc != kArchiveOk)
      return rc;
    if (!join.Append(out.bytes.data(), bits)) return kArchiveWriteFailed;
    const uint64_t next_base = end > kHistory ? end - kHistory : 0;
    std::memmove(data.data(), data.data() + (next_base - base), end - next_base);
    base = next_base;
    start = end;
  } while (start < size);
  return kArchiveOk;
}

// The calling thread reads segments (each with a copy of the 32 KiB before it), workers code
// them, and the calling thread joins their bits in order, steps the progress and polls for a
// cancel once per coded item, in batches as segments come back. At most two segments per
// thread are in work or waiting.
int ArchiveEncoder::State::CompressOnWorkers(const ArchiveReadFn& source, uint64_t size, BitJoiner& join,
                                             const ArchiveProgress& progress, unsigned threads) {
  std::mutex mu;
  std::condition_variable work, done;
  std::deque<Job*> queue;
  bool quit = false;
  std::atomic<bool> stop{false};
  std::atomic<int> failure{kArchiveOk};  // the first worker's failure; the others then stop too
  std::vector<std::unique_ptr<Job>> jobs;
  std::vector<Job*> free_jobs;
  std::vector<uint8_t> history;
  try {
    jobs.resize(std::size_t{threads} * 2);
    for (auto& j : jobs) {
      j = std::make_unique<Job>();
      j->data.resize(kHistory + kSegment);
      free_jobs.push_back(j.get());
    }
    history.resize(kHistory);
  } catch (const std::bad_alloc&) {
    return kArchiveNoWindow;
  }

  auto worker = [&] {
    SegmentCoder coder;
    const int ready = coder.Allocate();
    const SegmentHooks hooks{nullptr, nullptr, &stop, nullptr};
    std::unique_lock lock(mu);
    for (;;) {
      work.wait(lock, [&] { return quit || !queue.empty(); });
      if (queue.empty()) return;
      Job* job = queue.front();
      queue.pop_front();
      lock.unlock();
      job->rc = ready;
      if (ready == kArchiveOk) {
        try {
          job->rc = coder.Code(job->data.data(), job->base, job->start, job->end, size, hooks, job->out,
                               &job->bits, &job->items);
        } catch (const std::bad_alloc&) {
          job->rc = kArchiveNoTables;
        }
      }
      if (job->rc != kArchiveOk) {
        int none = kArchiveOk;
        failure.compare_exchange_strong(none, job->rc);
        stop.store(true, std::memory_order_release);
      }
      lock.lock();
      job->done = true;
      done.notify_all();
    }
  };
  std::vector<std::thread> workers;
  int rc = kArchiveOk;
  try {
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back(worker);
  } catch (const std::system_error&) {
    rc = kArchiveNoTables;
  }

  std::deque<Job*> order;  // handed out, in input order
  uint64_t next_start = 0;
  uint64_t next_step = kArchiveProgressStep;
  try {
    while (rc == kArchiveOk) {
      while (!free_jobs.empty() && next_start < size) {
        Job* job = free_jobs.back();
        free_jobs.pop_back();
        job->start = next_start;
        job->end = std::min(size, next_start + kSegment);
        job->base = job->start > kHistory ? job->start - kHistory : 0;
        const std::size_t kept = static_cast<std::size_t>(job->start - job->base);
        std::memcpy(job->data.data(), history.data() + (kHistory - kept), kept);
        if (!ReadFully(source, job->data.data() + kept, job->end - job->start)) {
          rc = kArchiveReadFailed;
          break;
        }
        const std::size_t filled = kept + static_cast<std::size_t>(job->end - job->start);
        const std::size_t tail = std::min<std::size_t>(filled, kHistory);
        std::memcpy(history.data() + (kHistory - tail), job->data.data() + (filled - tail), tail);
        next_start = job->end;
        job->done = false;
        order.push_back(job);
        std::lock_guard lock(mu);
        queue.push_back(job);
        work.notify_one();
      }
      if (rc != kArchiveOk || order.empty()) break;
      Job* job = order.front();
      {
        std::unique_lock lock(mu);
        done.wait(lock, [&] { return job->done; });
      }
      order.pop_front();
      if (job->rc != kArchiveOk) {
        rc = failure.load();
        break;
      }
      if (!join.Append(job->out.bytes.data(), job->bits)) {
        rc = kArchiveWriteFailed;
        break;
      }
      while (job->end >= next_step) {
        if (progress.step) progress.step();
        next_step += kArchiveProgressStep;
      }
      if (progress.cancel_requested) {
        for (uint64_t i = 0; i < job->items && rc == kArchiveOk; ++i)
          if (progress.cancel_requested()) rc = kArchiveCancelled;
      }
      free_jobs.push_back(job);
    }
  } catch (const std::bad_alloc&) {
    rc = kArchiveNoTables;
  }

  stop.store(true, std::memory_order_release);
  {
    std::lock_guard lock(mu);
    quit = true;
    queue.clear();
    work.notify_all();
  }
  for (std::thread& t : workers) t.join();
  return rc;
}

std::vector<LzItem> coder::MatchItems(std::span<const uint8_t> input) {
  std::vector<LzItem> items;
  ArchiveEncoder encoder(1);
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

ArchiveEncoder::ArchiveEncoder(unsigned threads) : state_(std::make_unique<State>()) {
  state_->threads = threads;
}
ArchiveEncoder::~ArchiveEncoder() = default;

int ArchiveEncoder::Compress(const ArchiveReadFn& source, uint64_t size, const ArchiveWriteFn& sink,
                             const ArchiveProgress& progress, uint64_t* compressed_length) {
  State& s = *state_;
  if (compressed_length) *compressed_length = 0;
  if (size > kArchiveMaxEntrySize) return kArchiveReadFailed;
  const uint64_t segments = (size + kSegment - 1) / kSegment;
  unsigned threads = 1;
  if (segments > 1 && !s.observed) {
    threads = s.threads ? s.threads : cipher::Zlib10Threads();
    threads = static_cast<unsigned>(std::min<uint64_t>(threads, segments));
  }
  int rc = kArchiveOk;
  uint64_t written = 0;
  try {
    BitJoiner join(sink);
    rc = threads > 1 ? s.CompressOnWorkers(source, size, join, progress, threads)
                     : s.CompressHere(source, size, join, progress);
    if (rc == kArchiveOk && !join.Finish()) rc = kArchiveWriteFailed;
    written = join.written();
  } catch (const std::bad_alloc&) {
    rc = kArchiveNoTables;
  }
  if (compressed_length) *compressed_length = written;
  return rc;
}

}  // namespace zk::protect
