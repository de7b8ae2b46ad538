// The first AES form (key record + cipher record).
#include "cipher/aes_instance.h"

#include <algorithm>
#include <cstring>

#include "cipher/aes.h"
#include "cipher/cipher_results.h"
#include "platform/secure_memory.h"

namespace zk::cipher {
namespace {

// Forward (encryption-order) round keys of a key record, for cipher feedback.
void ForwardKeys(const KeyRecord* key, uint8_t* enc) {
  // An encryption record already holds the keys in this order. A decryption record has to be
  // reversed and its middle keys mixed back. Either way enc needs room for rounds + 1 keys of 16
  // bytes.
  if (key->direction == kDirEncrypt)
    std::memcpy(enc, key->roundKeys, static_cast<std::size_t>(16 * (key->rounds + 1)));
  else
    ForwardRoundKeys(key->roundKeys, key->rounds, enc);
}

// Guards the fixed 15-key buffers and the backends, which take the round count as given.
bool ValidRounds(const KeyRecord* key) { return key->rounds == 10 || key->rounds == 12 || key->rounds == 14; }

}  // namespace

int32_t makeKeyRecord(KeyRecord* key, int32_t direction, int32_t keyBits, const uint8_t* material,
                      std::size_t materialLength) {
  if (!key) return kBadKeyRecord;
  key->direction = static_cast<uint8_t>(direction);
  if (direction != kDirEncrypt && direction != kDirDecrypt) return kBadKeyDirection;
  if (keyBits != 128 && keyBits != 192 && keyBits != 256) return kBadKeyLength;
  key->keyBits = keyBits;
  // With null material the record keeps the keyMaterial it already has, and the expansion below
  // runs on that.
  if (material) {
    std::memset(key->keyMaterial, 0, sizeof key->keyMaterial);
    // The limit is at most 64 (256 / 4), one less than the array size, so the cleared last byte
    // still ends the string.
    const std::size_t limit = std::min<std::size_t>(materialLength, static_cast<std::size_t>(keyBits / 4));
    for (std::size_t i = 0; i < limit && material[i]; ++i) key->keyMaterial[i] = material[i];
  }
  const int nk = keyBits / 32;
  key->rounds = nk + 6;
  uint8_t enc[15 * 16];
  // The characters are used as raw key bytes, not parsed: only the first 4 * nk of them enter the
  // expansion, 32 for a 256-bit key.
  ExpandKey(key->keyMaterial, nk, enc);
  if (direction == kDirDecrypt)
    InverseRoundKeys(enc, key->rounds, key->roundKeys);
  else
    std::memcpy(key->roundKeys, enc, static_cast<std::size_t>(16 * (key->rounds + 1)));
  platform::SecureZero(enc, sizeof enc);
  return kLegacyOk;
}

int32_t cipherInit(uint8_t* cipherRecord, int32_t mode, const uint8_t* iv) {
  if (!cipherRecord) return kFailed;
  // Only the low byte counts, so a mode of 0x101 is accepted as 1.
  const uint8_t m = static_cast<uint8_t>(mode & 0xff);
  if (m != kModeEcb && m != kModeCbc && m != kModeCfb1) return kBadCipherMode;
  cipherRecord[kCipherRecordModeOffset] = m;
  if (iv)
    std::memcpy(cipherRecord + kCipherRecordIvOffset, iv, 16);
  else
    std::memset(cipherRecord + kCipherRecordIvOffset, 0, 16);
  return kLegacyOk;
}

int32_t decryptBlocks(const uint8_t* cipherRecord, const KeyRecord* key, const uint8_t* input,
                      int32_t inputBits, uint8_t* output) {
  if (!cipherRecord || !key) return kBadCipherState;
  const uint8_t mode = cipherRecord[kCipherRecordModeOffset];
  if (mode != kModeEcb && mode != kModeCbc && mode != kModeCfb1) return kBadCipherState;
  // ECB and CBC run the inverse cipher, which needs converted round keys. Feedback mode passes
  // with either direction because ForwardKeys recovers the encryption order.
  if ((mode == kModeEcb || mode == kModeCbc) && key->direction == kDirEncrypt) return kBadCipherState;
  if (!ValidRounds(key)) return kBadCipherState;
  // This comes after the record checks, so a call without data still reports bad records;
  // decryptPaddedLegacy relies on that.
  if (!input || !output || inputBits < 1) return 0;
  // Trailing bits short of a block are ignored: 300 bits give 2 blocks and a return value of 256.
  const std::size_t blocks = static_cast<std::size_t>(inputBits) / 128;
  const AesBackend& aes = ActiveAesBackend();
  const uint8_t* iv = cipherRecord + kCipherRecordIvOffset;

  if (mode == kModeEcb) {
    aes.decrypt(key->roundKeys, key->rounds, input, output, blocks);
  } else if (mode == kModeCbc) {
    uint8_t chain[16], next[16];
    std::memcpy(chain, iv, 16);
    for (std::size_t b = 0; b < blocks; ++b) {
      // The ciphertext block is saved before the output is written, since it is the next chaining
      // value and would be lost when output and input are the same buffer.
      std::memcpy(next, input + 16 * b, 16);
      aes.decrypt(key->roundKeys, key->rounds, next, output + 16 * b, 1);
      for (int i = 0; i < 16; ++i) output[16 * b + i] ^= chain[i];
      std::memcpy(chain, next, 16);
    }
  } else {
    // 1-bit cipher feedback: each bit of plaintext is the cipher bit XOR the top bit of the
    // encrypted shift register, which then takes in the cipher bit.
    uint8_t enc[15 * 16], reg[16], o[16];
    // Cipher feedback encrypts the register even when decrypting, hence the forward keys.
    ForwardKeys(key, enc);
    std::memcpy(reg, iv, 16);
    for (std::size_t byte = 0; byte < 16 * blocks; ++byte) {
      const uint8_t c = input[byte];
      uint8_t p = 0;
      // Bits are taken from the top down, at one block encryption per bit, or 128 for each 16-byte
      // block.
      for (int bit = 7; bit >= 0; --bit) {
        aes.encrypt(enc, key->rounds, reg, o, 1);
        const uint8_t cb = (c >> bit) & 1;
        p |= static_cast<uint8_t>(((o[0] >> 7) ^ cb) << bit);
        // Shifts the 128-bit register left by one. Going upwards, each byte takes the top bit of
        // its right neighbour before that neighbour is shifted.
        for (int i = 0; i < 15; ++i) reg[i] = static_cast<uint8_t>((reg[i] << 1) | (reg[i + 1] >> 7));
        reg[15] = static_cast<uint8_t>((reg[15] << 1) | cb);
      }
      output[byte] = p;
    }
    platform::SecureZero(enc, sizeof enc);
    platform::SecureZero(o, sizeof o);
  }
  return static_cast<int32_t>(blocks * 128);
}

int32_t decryptPaddedLegacy(const uint8_t* cipherRecord, const KeyRecord* key, const uint8_t* input,
                            uint8_t* output, std::size_t* length) {
  const std::size_t m = *length;
  std::size_t plain = m;
  if (m % kAesBlock) {
    // The count is read before any block is decrypted, because output may overwrite it when the
    // buffers are shared.
    const std::size_t count = input[m - 1];
    if (count > 15) {
      *length = 0;
      return kBadPadCount;
    }
    plain = count > m - 1 ? m - 1 : m - 1 - count;
  }
  const std::size_t whole = m / kAesBlock;
  // Each block is a separate call, so in CBC mode every block is combined with the record's
  // initial vector and not with the previous ciphertext block.
  for (std::size_t b = 0; b < whole; ++b) {
    if (decryptBlocks(cipherRecord, key, input + 16 * b, 128, output + 16 * b) == kBadCipherState) {
      *length = 0;
      return kFailed;
    }
  }
  // With no whole block the loop never tests the records. This call without data does, returning 0
  // for usable records and writing nothing.
  if (whole == 0 && decryptBlocks(cipherRecord, key, nullptr, 0, nullptr) == kBadCipherState) {
    *length = 0;
    return kFailed;
  }
  // For m = 5 with a count of 0, plain is 4 and no block was decrypted, so four zero bytes are
  // written.
  if (plain > whole * kAesBlock) std::memset(output + whole * kAesBlock, 0, plain - whole * kAesBlock);
  *length = plain;
  return kOk;
}

}  // namespace zk::cipher
