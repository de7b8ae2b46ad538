// packBlock / unpackBlock: CRC-32 + zlib-10 stream (level 9) in a global memory block, and the
// reusable packer behind packBlock.
#include "cipher/packed_block.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cipher/adler32.h"
#include "cipher/zlib10.h"
#include "platform/byte_order.h"
#include "platform/global_memory.h"

namespace zk::cipher {
namespace {

constexpr int kPackLevel = 9;

uint32_t Crc(const uint8_t* data, std::size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (n > 0) {
    const uInt take = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    crc = crc32(crc, data, take);
    data += take;
    n -= take;
  }
  return static_cast<uint32_t>(crc);
}

// A malloc'd working buffer, released on every path.
struct WorkBuffer {
  uint8_t* p = nullptr;
  std::size_t size = 0;
  ~WorkBuffer() { std::free(p); }
  bool Grow(std::size_t newSize) {
    void* q = std::realloc(p, newSize ? newSize : 1);
    if (!q) return false;
    p = static_cast<uint8_t*>(q);
    size = newSize;
    return true;
  }
};

struct Inflater {
  z_stream z{};
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&z);
  }
};

ZkGlobal Fail(std::size_t* length) {
  *length = 0;
  return nullptr;
}

// Two deflate states at the same level and window: memory level 8 for any input, and memory
// level 1 for inputs of at most kSmallInput bytes, whose reset clears a 512-byte hash table
// instead of a 64 KiB one. Their output is the same for such inputs: the hash size only
// decides which positions share a chain, and longest_match checks every candidate's bytes
// (with at least 8 hash bits, equal hashes and two equal bytes imply the third); the symbol
// buffer (127 symbols at level 1) never fills before the input ends, so the block is the
// same one block. The tests compare both against standard zlib.
constexpr std::size_t kSmallInput = 64;

struct Deflate {
  z_stream z{};
  bool live = false;
  ~Deflate() {
    if (live) deflateEnd(&z);
  }
  // A stream ready for new input: made at first use, reset afterwards.
  z_stream* Ready(int mem_level) {
    if (!live) {
      if (deflateInit2(&z, kPackLevel, Z_DEFLATED, -15, mem_level, Z_DEFAULT_STRATEGY) != Z_OK)
        return nullptr;
      live = true;
      return &z;
    }
    return deflateReset(&z) == Z_OK ? &z : nullptr;
  }
};

}  // namespace

struct BlockPacker::State {
  Deflate small;
  Deflate any;
};

BlockPacker::BlockPacker() = default;
BlockPacker::~BlockPacker() = default;

std::size_t BlockPacker::Pack(const uint8_t* input, std::size_t n, uint8_t* out, std::size_t capacity) {
  if ((!input && n) || !out) return 0;
  if (n > UINT_MAX) return 0;  // one deflate call takes the whole input
  constexpr std::size_t kFraming = kPackedCrcSize + kZlib10HeaderSize + kZlib10TrailerSize;
  if (capacity <= kFraming) return 0;
  if (!state_) {
    state_.reset(new (std::nothrow) State);
    if (!state_) return 0;
  }
  z_stream* zs = n <= kSmallInput ? state_->small.Ready(1) : state_->any.Ready(8);
  if (!zs) return 0;
  z_stream& z = *zs;
  uint8_t* s = out + kPackedCrcSize;
  z.next_in = const_cast<Bytef*>(input);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = s + kZlib10HeaderSize;
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - kFraming, UINT_MAX));
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 0;  // out too small; the next call resets
  const std::size_t deflated = z.total_out;

  s[0] = kZlib10Cmf;
  s[1] = Zlib10Flg(kPackLevel);
  const uint32_t adler = Adler32(1, input, n);
  uint8_t* t = s + kZlib10HeaderSize + deflated;
  t[0] = static_cast<uint8_t>(adler >> 24);
  t[1] = static_cast<uint8_t>(adler >> 16);
  t[2] = static_cast<uint8_t>(adler >> 8);
  t[3] = static_cast<uint8_t>(adler);
  const std::size_t stream = kZlib10HeaderSize + deflated + kZlib10TrailerSize;
  const uint32_t crc = Crc(s, stream);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (8 * i));
  return kPackedCrcSize + stream;
}

ZkGlobal packBlock(const uint8_t* input, std::size_t n, std::size_t* packedLength) {
  *packedLength = 0;
  if (!input && n) return nullptr;
  if (n > UINT_MAX) return nullptr;
  WorkBuffer work;
  if (!work.Grow(BlockPacker::PackedBound(n))) return nullptr;
  BlockPacker packer;
  const std::size_t packed = packer.Pack(input, n, work.p, work.size);
  if (packed == 0) return nullptr;
  // The block is at least packed length + 36 bytes (and so also stream length + 36).
  platform::GlobalBlock block(platform::GlobalAlloc(packed + kPackedSlack));
  if (!block) return nullptr;
  std::memcpy(platform::GlobalLock(block.get()), work.p, packed);
  platform::GlobalUnlock(block.get());
  *packedLength = packed;
  return block.release();
}

ZkGlobal unpackBlock(const uint8_t* packed, std::size_t packedLength, std::size_t* plainLength) {
  *plainLength = 0;
  if (!packed || packedLength < kPackedCrcSize) return nullptr;
  const uint32_t stored = le::Load32(packed);
  const uint8_t* s = packed + kPackedCrcSize;
  const std::size_t streamLength = packedLength - kPackedCrcSize;
  if (Crc(s, streamLength) != stored) return nullptr;
  if (streamLength < kZlib10HeaderSize + kZlib10TrailerSize) return nullptr;
  if (!Zlib10HeaderValid(s[0], s[1])) return nullptr;
  if (streamLength > UINT_MAX) return nullptr;

  // Working capacity (packedLength + 251) rounded down to 256; grown by the same amount
  // whenever the output space runs out, up to kMaxUnpackedSize.
  const std::size_t step = (packedLength + 251) & ~std::size_t{255};
  WorkBuffer work;
  if (!work.Grow(step)) return nullptr;
  Inflater inf;
  if (inflateInit2(&inf.z, -15) != Z_OK) return nullptr;
  inf.live = true;
  const std::size_t deflateLength = streamLength - kZlib10HeaderSize;
  inf.z.next_in = const_cast<Bytef*>(s + kZlib10HeaderSize);
  inf.z.avail_in = static_cast<uInt>(deflateLength);
  std::size_t produced = 0;
  for (;;) {
    inf.z.next_out = work.p + produced;
    inf.z.avail_out = static_cast<uInt>(std::min<std::size_t>(work.size - produced, UINT_MAX));
    const uInt before = inf.z.avail_out;
    const int rc = inflate(&inf.z, Z_FINISH);
    produced += before - inf.z.avail_out;
    if (rc == Z_STREAM_END) break;
    // Only a full output buffer is worth another round; anything else (bad data, memory,
    // input used up before the end of the stream) fails.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || inf.z.avail_out != 0) return Fail(plainLength);
    if (work.size >= kMaxUnpackedSize) return Fail(plainLength);
    if (!work.Grow(std::min(work.size + std::max(step, work.size), kMaxUnpackedSize)))
      return Fail(plainLength);
  }
  if (produced > kMaxUnpackedSize) return Fail(plainLength);
  // The Adler-32 trailer follows the deflate data.
  const std::size_t left = inf.z.avail_in;
  if (left < kZlib10TrailerSize) return Fail(plainLength);
  const uint8_t* t = s + kZlib10HeaderSize + (deflateLength - left);
  const uint32_t adler = (uint32_t{t[0]} << 24) | (uint32_t{t[1]} << 16) | (uint32_t{t[2]} << 8) | t[3];
  if (Adler32(1, work.p, produced) != adler) return Fail(plainLength);

  platform::GlobalBlock block(platform::GlobalAlloc(produced + kUnpackedSlack));
  if (!block) return Fail(plainLength);
  std::memcpy(platform::GlobalLock(block.get()), work.p, produced);
  platform::GlobalUnlock(block.get());
  *plainLength = produced;
  return block.release();
}

}  // namespace zk::cipher
