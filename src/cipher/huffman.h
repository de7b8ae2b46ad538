// Canonical Huffman codes, shared by the deflate encoder and the archive coder: length-limited
// code lengths from symbol frequencies (encoders), and the canonical codes for given lengths,
// bit-reversed for the LSB-first bit stream (both directions).
#pragma once

#include <cstdint>

namespace zk::cipher {

// Fills `lengths[0..n)` with optimal code lengths of at most `limit` bits for `freq[0..n)`
// (package-merge). Unused symbols get 0; a single used symbol gets length 1. Requires
// n <= 2^limit and n <= 320.
void BuildLimitedLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths);

// Fills `codes[0..n)` with the canonical codes for `lengths[0..n)` (as RFC 1951 assigns them),
// each already bit-reversed so that it can be put into the stream least significant bit first.
// Returns false when the lengths over-subscribe the code space. Lengths are at most 15.
bool BuildReversedCodes(const uint8_t* lengths, int n, uint16_t* codes);

// Reverses the low `bits` bits of `code`.
inline uint32_t ReverseBits(uint32_t code, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

}  // namespace zk::cipher
