// Packed blocks: a little-endian CRC-32 of a zlib-10 stream (level 9), then that stream,
// in one global memory block.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Checks the CRC-32, the zlib-10 header and the Adler-32 and inflates. Returns an unlocked
// zero-filled block of at least *plainLength + 32 bytes owned by the caller, or null with
// *plainLength = 0 for any fault (including output above kMaxUnpackedSize).
ZkGlobal unpackBlock(const uint8_t* packed, std::size_t packedLength, std::size_t* plainLength);

}  // namespace zk::cipher
