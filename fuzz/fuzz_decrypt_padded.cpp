// The padded framing from outside: both decryption forms on arbitrary bytes (output buffer
// exactly as long as the input, so any overrun is caught), and a round trip that must hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher/aes.h"
#include "cipher/aes_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zk::cipher;
  static const uint8_t key[32] = {'f', 'u', 'z', 'z'};
  AesContext enc{}, dec{};
  setupEncryptKey256(key, &enc);
  setupDecryptKey256(key, &dec);

  std::vector<uint8_t> out(size);
  std::size_t len = size;
  if (decryptPadded(&dec, data, out.data(), &len) == 0 && len > size) std::abort();

  KeyRecord k{};
  makeKeyRecord(&k, 1, 256, key, sizeof key);
  uint8_t record[kCipherRecordSize];
  zk::cipher::cipherInit(record, 1, nullptr);
  std::size_t legacyLen = size;
  std::vector<uint8_t> legacy(size);
  if (decryptPaddedLegacy(record, &k, data, legacy.data(), &legacyLen) == 0 &&
      (legacyLen != len || (len && std::memcmp(legacy.data(), out.data(), len) != 0)))
    std::abort();

  std::vector<uint8_t> framed(PaddedLength(size) + 1), back(framed.size());
  std::size_t n = size;
  encryptPadded(&enc, data, framed.data(), &n);
  if (n != PaddedLength(size)) std::abort();
  if (decryptPadded(&dec, framed.data(), back.data(), &n) != 0 || n != size ||
      (size && std::memcmp(back.data(), data, size) != 0))
    std::abort();
  return 0;
}
