// The stored password check and hint through the value service.
#include "protected/kv_password.h"

#include <array>
#include <cstring>

#include "platform/secure_memory.h"
#include "protected/kv_cipher.h"
#include "service/service_client.h"

namespace zk::kv {
namespace {

// Wiped by the destructor, so every early return below clears the buffer too. The zero initial
// value matters: SetStoredPassword encrypts it as the check block.
template <std::size_t N>
struct WipedBlock {
  std::array<uint8_t, N> bytes{};
  ~WipedBlock() { platform::SecureZero(bytes.data(), bytes.size()); }
};

// ORs all bytes together without an early exit, so the run time does not show where the first
// nonzero byte is.
bool AllZero(const uint8_t* p, std::size_t n) {
  uint8_t acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

int32_t Store(std::u16string_view name, const uint8_t* data, uint32_t length) {
  return service::ServiceSetValue(service::kHiveLocalMachine, kStartupKeyPath, name, service::kRegBinary,
                                  data, length) == service::kStatusOk
             ? 1
             : 0;
}

// Reads exactly n bytes of a value; false when the service has no such value of that size.
bool Load(std::u16string_view name, uint8_t* out, uint32_t n) {
  uint32_t got = 0;
  const int32_t st =
      service::ServiceGetValue(service::kHiveLocalMachine, kStartupKeyPath, name, out, n, &got);
  // A shorter value is refused, so no caller decrypts a partly filled buffer.
  return st == service::kStatusOk && got == n;
}

}  // namespace

int32_t SetStoredPassword(const char* password) {
  if (!password) return 0;
  WipedKey key;
  if (!DerivePasswordKey(password, key.bytes.data())) return 0;
  WipedBlock<16> check;
  // The chain value is cipher state that outlives a call. Storing and reading must both start from
  // the reset value, or the result would depend on earlier cipher work.
  ResetChainValue();
  EncryptBlocks(key.bytes.data(), check.bytes.data(), 1);
  return Store(kPasswordValue, check.bytes.data(), 16);
}

int32_t VerifyStoredPassword(const char* password) {
  if (!password) return 0;
  WipedBlock<16> check;
  // Loaded before the key is derived, so a missing check gives -1 whatever the password is.
  if (!Load(kPasswordValue, check.bytes.data(), 16)) return -1;
  WipedKey key;
  if (!DerivePasswordKey(password, key.bytes.data())) return 0;
  ResetChainValue();
  DecryptBlocks(key.bytes.data(), check.bytes.data(), 1);
  return AllZero(check.bytes.data(), 16) ? 1 : 0;
}

int32_t SetStoredHint(const char* password, const char* hint) {
  WipedBlock<kHintRecordSize> record;
  // Clearing stores a value of length 0. Load then sees 0 instead of 256 bytes, and GetStoredHint
  // returns -1.
  if (!password || !hint) return Store(kHintValue, record.bytes.data(), 0);
  const std::size_t n = std::strlen(hint);
  if (n > kMaxHintBytes) return 0;
  // Bytes 0 to 15 stay zero as the password check. A 239-byte hint fills bytes 16 to 254, which
  // leaves byte 255 as its terminator.
  std::memcpy(record.bytes.data() + 16, hint, n);
  WipedKey key;
  if (!DerivePasswordKey(password, key.bytes.data())) return 0;
  ResetChainValue();
  EncryptBlocks(key.bytes.data(), record.bytes.data(), kHintRecordSize / kBlockBytes);
  return Store(kHintValue, record.bytes.data(), kHintRecordSize);
}

int32_t GetStoredHint(const char* password, char* out) {
  if (!password || !out) return 0;
  WipedBlock<kHintRecordSize> record;
  if (!Load(kHintValue, record.bytes.data(), kHintRecordSize)) return -1;
  WipedKey key;
  if (!DerivePasswordKey(password, key.bytes.data())) return 0;
  ResetChainValue();
  DecryptBlocks(key.bytes.data(), record.bytes.data(), kHintRecordSize / kBlockBytes);
  if (!AllZero(record.bytes.data(), 16)) return 0;
  const char* text = reinterpret_cast<const char*>(record.bytes.data() + 16);
  // The bound keeps n at 239 or less, so the terminator lands at the latest in the last of the
  // caller's 240 bytes.
  const std::size_t n = strnlen(text, kMaxHintBytes);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return 1;
}

}  // namespace zk::kv
