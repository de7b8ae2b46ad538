// Symbol alphabets and limits shared by the archive encoder and decoder: deflate's
// literal/length and distance codes with their base values and extra bits, the fixed code
// lengths, the order of the code-length code lengths, and the coder's own framing limits.
#pragma once

#include <array>
#include <cstdint>

namespace zk::protect::coder {

inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 258;
inline constexpr uint32_t kMaxDistance = 32768;
inline constexpr int kEndOfBlock = 256;

inline constexpr int kLitLenCodes = 286;  // 0-255 literals, 256 end, 257-285 lengths
inline constexpr int kFixedLitLenCodes = 288;
inline constexpr int kDistCodes = 30;
inline constexpr int kFixedDistCodes = 32;
inline constexpr int kCodeLenCodes = 19;

inline constexpr int kMaxCodeBits = 15;    // literal/length and distance codes
inline constexpr int kMaxCodeLenBits = 7;  // the code-length alphabet

// Blocks covering fewer input bytes than this are sent with the fixed codes.
inline constexpr uint32_t kFixedBlockBelow = 301;

// Length codes 257..285: base length and extra bits.
inline constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance codes 0..29: base distance and extra bits.
inline constexpr std::array<uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which code-length code lengths are listed; the stream walks it backwards from
// position HCLEN + 3 down to 0.
inline constexpr std::array<uint8_t, 19> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Fixed literal/length code length of a symbol (0..287); fixed distance codes are all 5 bits.
constexpr uint8_t FixedLitLenBits(int symbol) {
  return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
inline constexpr uint8_t kFixedDistBits = 5;

}  // namespace zk::protect::coder
