// AES (FIPS-197) with the engine's key schedule record and its padded framing.
//
// An AesContext holds up to 15 round keys in FIPS-197 byte order and the round count (x16)
// in byte 240. Encryption contexts hold round key r at bytes 16r..16r+15; decryption
// contexts hold the round keys of the equivalent inverse cipher in the order decryption
// uses them (position r = encryption key rounds-r, InvMixColumns applied to 1..rounds-1).
// The block work goes through one of two implementations (AES-NI or portable tables),
// chosen once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zark/zark.h"

namespace zk::cipher {

// The 244-byte key schedule record exchanged with the host.
struct AesContext {
  uint8_t bytes[244];
};
static_assert(sizeof(AesContext) == 244);
static_assert(sizeof(AesContext) == sizeof(ZkAesContext));

inline constexpr std::size_t kAesBlock = 16;
inline constexpr std::size_t kRoundsOffset = 240;
inline constexpr std::size_t kMaxRoundKeys = 15;

// Fills an encryption context from a 32-byte key: 14 rounds, byte 240 = 224.
void setupEncryptKey256(const uint8_t key[32], AesContext* context);
// Fills a decryption context (equivalent inverse cipher) from a 32-byte key.
void setupDecryptKey256(const uint8_t key[32], AesContext* context);

// One block; input and output may be the same buffer. Returns 0, or -1 without output when
// byte 240 is not 160, 192 or 224.
int32_t encryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* context);
int32_t decryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* context);

// Padded framing, encryption: whole blocks independently, then a last partial block filled
// with zeros and followed by one plain byte 16 - r. *length is the input length on entry
// and the output length (at most input + 16) on return. Input and output may be the same
// buffer when it holds the longer output. Returns 0, or -1 (nothing written) for a context
// whose byte 240 is bad, which setupEncryptKey256 never makes.
int32_t encryptPadded(const AesContext* context, const uint8_t* in, uint8_t* out, std::size_t* length);
// Padded framing, decryption of *length bytes: returns 0 with *length = plaintext length,
// or -1 (with *length = 0) for a count byte above 15 or a bad context. The output must hold
// *length bytes.
int32_t decryptPadded(const AesContext* context, const uint8_t* in, uint8_t* out, std::size_t* length);

// Output length of the padded framing for n input bytes.
constexpr std::size_t PaddedLength(std::size_t n) { return n % 16 ? n - n % 16 + 17 : n; }

// The round count of a context (10, 12, 14), or 0 when byte 240 is not valid.
int RoundsOf(const AesContext* context);

// FIPS-197 key expansion for nk = 4, 6 or 8 key words: writes (nk + 7) round keys of 16
// bytes in byte order and returns the round count (nk + 6).
int ExpandKey(const uint8_t* key, int nk, uint8_t* roundKeys);
// Turns encryption round keys into those of the equivalent inverse cipher, in decryption
// order (in and out must not overlap).
void InverseRoundKeys(const uint8_t* encKeys, int rounds, uint8_t* decKeys);
// The reverse of InverseRoundKeys.
void ForwardRoundKeys(const uint8_t* decKeys, int rounds, uint8_t* encKeys);

// ---- The block implementations ---------------------------------------------------------

// Bulk block functions: `blocks` independent 16-byte blocks from in to out (may alias),
// with `rounds` rounds and the round keys at rk (encryption or inverse-cipher order).
using AesBlocksFn = void (*)(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out,
                             std::size_t blocks);

struct AesBackend {
  const char* name;
  AesBlocksFn encrypt;
  AesBlocksFn decrypt;
};

// The portable table implementation (always present).
const AesBackend& PortableAesBackend();
// The AES-NI implementation, or null when the processor lacks AES-NI or SSE4.1.
const AesBackend* AesNiBackend();
// The implementation in use: AES-NI when available, else portable.
const AesBackend& ActiveAesBackend();
// Test hook: true forces the portable implementation, false returns to the detected one.
void ForcePortableAes(bool force);

}  // namespace zk::cipher
