// Result codes of the cipher core, named once. The second AES form and the buffer exports
// use 0 for success and -1 for failure; the first (instance) form uses 1 for success and
// its own negative codes.
#pragma once

#include <cstdint>

namespace zk::cipher {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;
// decryptPadded: the count byte after the last block is above 15.
inline constexpr int32_t kBadPadCount = -1;
// encryptBlock / decryptBlock: byte 240 of the context is not 160, 192 or 224.
inline constexpr int32_t kBadRounds = -1;

// First form (makeKeyRecord, cipherInit, decryptBlocks).
inline constexpr int32_t kLegacyOk = 1;
inline constexpr int32_t kBadKeyDirection = -1;
inline constexpr int32_t kBadKeyLength = -2;
inline constexpr int32_t kBadKeyRecord = -3;
inline constexpr int32_t kBadCipherMode = -4;
inline constexpr int32_t kBadCipherState = -5;

}  // namespace zk::cipher
