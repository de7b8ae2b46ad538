// Password-to-key derivation: MaskedSha1 (SHA-1 with the low byte of every output word
// complemented), ChunkDigest (16-byte pieces hashed independently, output as long as the
// input) and DeriveKey (deterministic, unsalted).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::cipher {

inline constexpr std::size_t kSha1Size = 20;
inline constexpr std::size_t kDerivedKeySize = 32;
// Password bytes beyond this count play no part in the key.
inline constexpr std::size_t kMaxPasswordBytes = 256;

// The password as the engine receives it: bytes and a count, no terminator.
struct PasswordSpan {
  const uint8_t* bytes;
  int32_t count;
};

// Incremental MaskedSha1: Init, any number of Update calls, Final. The state is wiped by
// Final and by the destructor.
class MaskedSha1 {
 public:
  MaskedSha1() { Init(); }
  ~MaskedSha1();
  MaskedSha1(const MaskedSha1&) = delete;
  MaskedSha1& operator=(const MaskedSha1&) = delete;

  void Init();
  void Update(const uint8_t* data, std::size_t n);
  void Final(uint8_t digest[kSha1Size]);

  // One-shot digest of n bytes.
  static void Digest(const uint8_t* data, std::size_t n, uint8_t digest[kSha1Size]);

 private:
  void Compress(const uint8_t block[64]);

  uint32_t h_[5];
  uint32_t lengthLow_, lengthHigh_;  // message length in bytes; high half takes the carries
  uint8_t buffer_[64];
};

// Writes exactly count bytes to output: for count <= 16 the first count bytes of
// MaskedSha1(input); otherwise each 16-byte piece (and a last short piece) hashed alone and
// truncated to its length. Returns 0, or -1 (nothing written) for a null pointer or count 0.
int32_t ChunkDigest(const uint8_t* input, uint8_t* output, std::size_t count);

// Derives keyLength bytes (1 to 32; every caller passes 32) from a password. Returns 0, or
// -1 for an empty password, a null pointer or a key length outside 1..32. Working buffers
// are wiped before returning.
int32_t DeriveKey(uint8_t* key, const PasswordSpan& password, int32_t keyLength);

}  // namespace zk::cipher
