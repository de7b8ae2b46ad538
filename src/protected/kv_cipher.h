// The protected-file cipher: a 128-bit-block, eight-round Feistel cipher with 64-bit round
// keys, always in cipher-block chaining through one process-wide chaining value, plus its key
// schedule, a password digest built from the cipher, and the two password-to-key derivations
// (one adds a curve step, protected/curve.h).
//
// Blocks are two 64-bit little-endian halves, left = bytes 0-7, right = bytes 8-15. Round keys
// are 64 bytes: K0 ... K7 as 64-bit little-endian words. ChainValue() is shared mutable state:
// only one encryption, decryption or derivation may run at a time in the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/secure_memory.h"

namespace zk::kv {

inline constexpr std::size_t kBlockBytes = 16;
inline constexpr std::size_t kRoundKeyBytes = 64;
inline constexpr int kRounds = 8;

// A round key for the length of one call, in pages kept out of core dumps and wiped when it
// goes away.
struct WipedKey {
  platform::Secure<std::array<uint8_t, kRoundKeyBytes>> held;
  std::array<uint8_t, kRoundKeyBytes>& bytes = *held;
};

// The process-wide chaining value. Encryption and decryption read and update it; callers set
// it (to zero, or keep what a derivation left) before each message. Never reset implicitly.
std::array<uint8_t, kBlockBytes>& ChainValue();
// Sets the chaining value to sixteen zero bytes.
void ResetChainValue();

// The round function: t = x + k (mod 2^64), each byte j of t through substitution table S_j,
// then the eight bytes rotated so that byte j of the result is byte (j + rotation) mod 8.
uint64_t RoundFunction(uint64_t key, uint64_t value, unsigned rotation);

// Encrypts `blocks` 16-byte blocks of buf in place under the 64-byte round keys, each block
// XORed with ChainValue() first; ChainValue() ends as the last ciphertext block.
void EncryptBlocks(const uint8_t* round_keys, uint8_t* buf, std::size_t blocks);
// Decrypts in place, the inverse of EncryptBlocks from the same starting ChainValue();
// ChainValue() ends as the last ciphertext block that was read.
void DecryptBlocks(const uint8_t* round_keys, uint8_t* buf, std::size_t blocks);

// The key schedule. On entry the first 16 bytes of area are the seed; on exit all 64 bytes
// of area are round keys. material is 64 bytes of key material (eight LE words V0 ... V7).
void ExpandKey(uint8_t* area, const uint8_t* material);

// A 16-byte digest of n bytes that keys the cipher with the data itself (the first 64 bytes
// are the round keys). Leaves ChainValue() equal to the digest. Returns 1, or 0 when a
// pointer is null.
int PasswordDigest(const uint8_t* data, std::size_t n, uint8_t* out);

// Round keys from a zero-terminated password: the seed is its digest, the material its bytes
// folded (XORed) into 64 bytes. Writes 64 bytes to out; leaves ChainValue() equal to the
// digest. Returns 1, or 0 when a pointer is null.
int DerivePasswordKey(const char* password, uint8_t* out);

// DerivePasswordKey, then the first 46 bytes XORed with scalar x G, the scalar being the
// first 23 bytes of that key with the top six bits cleared, after PrepareScalar. Bytes 46-63
// stay as DerivePasswordKey left them; so does ChainValue(). Returns 1, or 0 for a null pointer.
int DeriveCurveKey(const char* password, uint8_t* out);

// The fill byte of the header key: the setting kv-header-fill (0-255), else the built-in
// default kHeaderFillDefault.
uint8_t HeaderFillByte();
// The header key: 64 bytes, every one the fill byte, used directly as round keys.
void HeaderKey(uint8_t* out);

}  // namespace zk::kv
