// The attempt blocks of the container header, encrypted under the header key: the key that
// DeriveKey makes from a pass phrase of one byte value repeated 32 times.
#include <cstring>

#include "cipher/aes.h"
#include "cipher/key_derivation.h"
#include "format/container_format.h"
#include "platform/secure_memory.h"

namespace zk::format {
namespace {

// Derives the header key into `key`; false when the derivation fails.
bool MakeHeaderKey(uint8_t key[32]) {
  uint8_t phrase[32];
  std::memset(phrase, HeaderKeyByte(), sizeof phrase);
  cipher::PasswordSpan span{phrase, static_cast<int32_t>(sizeof phrase)};
  bool ok = cipher::DeriveKey(key, span, 32) == 0;
  zk::platform::SecureZero(phrase, sizeof phrase);
  return ok;
}

}  // namespace

bool EncryptAttemptBlock(int32_t counter, uint8_t out[16]) {
  uint8_t key[32];
  if (!MakeHeaderKey(key)) return false;
  cipher::AesContext context{};
  cipher::setupEncryptKey256(key, &context);
  uint8_t plain[16] = {};
  Store32(plain + 12, static_cast<uint32_t>(counter));
  std::size_t length = sizeof plain;
  bool ok = cipher::encryptPadded(&context, plain, out, &length) == 0 && length == 16;
  zk::platform::SecureZero(key, sizeof key);
  zk::platform::SecureZero(&context, sizeof context);
  return ok;
}

AttemptBlock DecryptAttemptBlock(const uint8_t in[16], int32_t* counter) {
  uint8_t key[32];
  if (!MakeHeaderKey(key)) return AttemptBlock::kCipherFailure;
  cipher::AesContext context{};
  cipher::setupDecryptKey256(key, &context);
  uint8_t plain[16];
  std::size_t length = 16;
  int32_t rc = cipher::decryptPadded(&context, in, plain, &length);
  zk::platform::SecureZero(key, sizeof key);
  zk::platform::SecureZero(&context, sizeof context);
  if (rc != 0 || length != 16) return AttemptBlock::kCipherFailure;
  for (int i = 0; i < 12; ++i)
    if (plain[i] != 0) return AttemptBlock::kNotContainer;
  *counter = static_cast<int32_t>(Load32(plain + 12));
  return AttemptBlock::kOk;
}

}  // namespace zk::format
