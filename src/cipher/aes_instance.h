// The first AES form: a key record and a cipher record, as used to read first-generation
// containers. Only decryption is offered; the block cipher is shared with the AesContext
// form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::cipher {

inline constexpr uint8_t kDirEncrypt = 0;
inline constexpr uint8_t kDirDecrypt = 1;
inline constexpr uint8_t kModeEcb = 1;
inline constexpr uint8_t kModeCbc = 2;
inline constexpr uint8_t kModeCfb1 = 3;
inline constexpr std::size_t kMaxKeyChars = 64;

// Key record: direction, key length, the key material as a NUL-terminated string, round
// count, round keys (for direction 1 those of the equivalent inverse cipher).
struct KeyRecord {
  uint8_t direction;
  int32_t keyBits;
  uint8_t keyMaterial[kMaxKeyChars + 1];
  int32_t rounds;
  uint8_t roundKeys[15 * 16];
};

// Cipher record (host-visible through cipherInit): mode byte, then a 16-byte initial vector.
inline constexpr std::size_t kCipherRecordSize = 17;
inline constexpr std::size_t kCipherRecordModeOffset = 0;
inline constexpr std::size_t kCipherRecordIvOffset = 1;

// Fills a key record. material (materialLength bytes, may be null) is copied as a
// NUL-terminated string of at most keyBits/4 characters: copying stops at the first zero
// byte, so every key byte from there on counts as zero. Returns 1; -3 for a null record; -1
// for a direction other than 0/1; -2 for a key length other than 128/192/256 (the direction
// is stored before the length is checked).
int32_t makeKeyRecord(KeyRecord* key, int32_t direction, int32_t keyBits, const uint8_t* material,
                      std::size_t materialLength);

// Stores the mode (low 8 bits of mode) and 16 bytes of initial vector (zeros for a null iv).
// Returns 1, -4 for a mode other than 1/2/3 (record untouched), -1 for a null record.
int32_t cipherInit(uint8_t* cipherRecord, int32_t mode, const uint8_t* iv);

// Decrypts the whole 128-bit blocks of inputBits bits. Returns the bits processed; 0 when
// input or output is missing or inputBits < 1; -5 when a record is missing, the mode is not
// 1/2/3, or the mode is 1 or 2 with an encryption key record. Mode 2 (CBC) starts from the
// record's vector on every call; mode 3 is 1-bit cipher feedback. Records are not changed.
int32_t decryptBlocks(const uint8_t* cipherRecord, const KeyRecord* key, const uint8_t* input,
                      int32_t inputBits, uint8_t* output);

// The padded framing with every block decrypted on its own through decryptBlocks. Returns 0
// with *length = plaintext length, or -1 (with *length = 0) for a bad pad count or when
// decryptBlocks refuses the records.
int32_t decryptPaddedLegacy(const uint8_t* cipherRecord, const KeyRecord* key, const uint8_t* input,
                            uint8_t* output, std::size_t* length);

}  // namespace zk::cipher
