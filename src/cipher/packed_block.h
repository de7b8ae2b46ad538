// Packed blocks: a little-endian CRC-32 of a zlib-10 stream (level 9), then that stream,
// in one global memory block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zark/zark.h"

namespace zk::cipher {

inline constexpr std::size_t kPackedCrcSize = 4;
// Extra room past the packed length in a block from packBlock, and past the plain length in
// one from unpackBlock.
inline constexpr std::size_t kPackedSlack = 36;
inline constexpr std::size_t kUnpackedSlack = 32;
// unpackBlock refuses to produce more than this (a small packed block can claim gigabytes).
inline constexpr std::size_t kMaxUnpackedSize = std::size_t{1} << 30;

// Packs n bytes (input may be null when n is 0). Returns an unlocked zero-filled block of
// at least *packedLength + 36 bytes owned by the caller, or null with *packedLength = 0.
ZkGlobal packBlock(const uint8_t* input, std::size_t n, std::size_t* packedLength);

// Packs many blocks with one deflate state, reset between blocks instead of set up again:
// the bytes are exactly those of packBlock, written into the caller's buffer. For writers
// that pack a small block per file. Not copyable; one block at a time.
class BlockPacker {
 public:
  BlockPacker();
  ~BlockPacker();
  BlockPacker(const BlockPacker&) = delete;
  BlockPacker& operator=(const BlockPacker&) = delete;

  // Packs n bytes (input may be null when n is 0) into out, which holds capacity bytes.
  // Returns the packed length (CRC-32 and stream), or 0 when the state could not be made,
  // n is above UINT_MAX, or out is too small (PackedBound(n) bytes always suffice).
  std::size_t Pack(const uint8_t* input, std::size_t n, uint8_t* out, std::size_t capacity);

  // A capacity that always holds the packed form of n bytes: far above deflate's own worst
  // case (stored blocks, 5 bytes per 16 KiB) plus the CRC, the header and the Adler-32.
  static constexpr std::size_t PackedBound(std::size_t n) { return n + n / 8 + n / 64 + 128; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks the CRC-32, the zlib-10 header and the Adler-32 and inflates. Returns an unlocked
// zero-filled block of at least *plainLength + 32 bytes owned by the caller, or null with
// *plainLength = 0 for any fault (including output above kMaxUnpackedSize).
ZkGlobal unpackBlock(const uint8_t* packed, std::size_t packedLength, std::size_t* plainLength);

}  // namespace zk::cipher
