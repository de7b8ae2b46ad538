// The protected-file family's exports: files and folders, texts, the stored password check
// and hint. Thin shims over src/protected; nothing thrown crosses them.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/global_memory.h"
#include "platform/secure_memory.h"
#include "protected/kv_password.h"
#include "protected/kv_text.h"
#include "protected/protected_file.h"
#include "zark/zark.h"

namespace {

// Buffers handed to the host by KvEncryptText and KvDecryptText: a hidden header holds the
// size so that KvFreeBuffer can wipe what the buffer held.
constexpr std::size_t kBufferHeader = 16;

// Lays out the size header, n bytes and one more zero byte, 117 bytes for n = 100. The result
// points 16 bytes into the allocation, so it must be released through FreeBuffer and not with
// free().
void* NewBuffer(std::size_t n) {
  auto* p = static_cast<uint8_t*>(std::calloc(1, kBufferHeader + n + 1));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  return p + kBufferHeader;
}

void FreeBuffer(void* buffer) {
  if (!buffer) return;
  // Steps back to the start of the allocation, which is right only for pointers that NewBuffer
  // returned.
  uint8_t* p = static_cast<uint8_t*>(buffer) - kBufferHeader;
  std::size_t n = 0;
  // Read before the wipe, which overwrites the stored size along with the data.
  std::memcpy(&n, p, sizeof n);
  zk::platform::SecureZero(p, kBufferHeader + n + 1);
  std::free(p);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // any other character counts as 0
}

}  // namespace

extern "C" {

// Passes everything but reserved on unchanged. An exception comes back as 0 here but as -1 from
// KvDecrypt, so the two results need different tests.
ZK_API int32_t ZK_CALL KvEncrypt(const char16_t* path, const char* password, int32_t attempts, int32_t flags,
                                 int32_t reserved, int32_t make_self_decrypting, int32_t total_bytes,
                                 int32_t items_remaining, const char16_t* base_folder) try {
  (void)reserved;
  return zk::protect::KvEncryptProtected(path, password, attempts, flags, make_self_decrypting, total_bytes,
                                         items_remaining, base_folder);
} catch (...) {
  return 0;
}

ZK_API int32_t ZK_CALL KvDecrypt(const char16_t* path, const char* password, int32_t total_bytes,
                                 int32_t items_remaining, const char16_t* destination,
                                 int32_t overwrite_mode) try {
  return zk::protect::KvDecryptProtected(path, password, total_bytes, items_remaining, destination,
                                         overwrite_mode);
} catch (...) {
  return -1;
}

ZK_API int32_t ZK_CALL KvProtect(const char16_t* path, int32_t offset, int32_t count) try {
  return zk::protect::KvProtectHeader(path, offset, count);
} catch (...) {
  return 0;
}

// Returns 1 on success and 0 on failure, in which case *text and *text_length are not written. The
// buffer is released with KvFreeBuffer.
ZK_API int32_t ZK_CALL KvEncryptText(const char* password, const uint8_t* data, int32_t length, char** text,
                                     int32_t* text_length) try {
  // Null data is accepted only together with a length of 0.
  if (!password || (!data && length) || !text || !text_length || length < 0) return 0;
  std::string encoded;
  if (!zk::kv::EncryptText(password, data, static_cast<std::size_t>(length), encoded)) return 0;
  char* out = static_cast<char*>(NewBuffer(encoded.size()));
  if (!out) return 0;
  // The zero byte that NewBuffer adds ends the text, and the reported length counts it: 40 encoded
  // characters are reported as 41.
  std::memcpy(out, encoded.data(), encoded.size());
  *text = out;
  *text_length = static_cast<int32_t>(encoded.size() + 1);
  return 1;
} catch (...) {
  return 0;
}

ZK_API int32_t ZK_CALL KvDecryptText(const char* password, const char* text, int32_t text_length,
                                     uint8_t** data, int32_t* data_length) try {
  if (!password || !text || !data || !data_length || text_length < 0) return 0;
  std::vector<uint8_t> plain;
  const bool ok =
      zk::kv::DecryptText(password, std::string_view(text, static_cast<std::size_t>(text_length)), plain);
  // Declared after plain, so it is destroyed first, while the vector still owns its bytes. This
  // wipes the plaintext on the failure returns as well as on success.
  struct Wipe {
    std::vector<uint8_t>& v;
    ~Wipe() { zk::platform::SecureZero(v.data(), v.size()); }
  } wipe{plain};
  if (!ok) return 0;
  auto* out = static_cast<uint8_t*>(NewBuffer(plain.size()));
  if (!out) return 0;
  // An empty vector may have a null data pointer, so the copy is skipped. The length reported
  // below does not count the extra zero byte.
  if (!plain.empty()) std::memcpy(out, plain.data(), plain.size());
  *data = out;
  *data_length = static_cast<int32_t>(plain.size());
  return 1;
} catch (...) {
  return 0;
}

// For the buffers of KvEncryptText and KvDecryptText only. The A forms return global memory
// handles, which have no size header.
ZK_API void ZK_CALL KvFreeBuffer(void* buffer) { FreeBuffer(buffer); }

// Packs and encrypts the data through cfBuffEncrypt and returns the result as lower-case hex in a
// global memory block that the host then owns. Both outputs are cleared before the other arguments
// are checked.
ZK_API int32_t ZK_CALL KvEncryptTextA(const char* password, const uint8_t* data, int32_t length,
                                      ZkGlobal* text, int32_t* text_length) try {
  if (!text || !text_length) return -1;
  *text = nullptr;
  *text_length = 0;
  if (!password || !data || length < 0) return -1;
  ZkPasswordSpan span{reinterpret_cast<const uint8_t*>(password),
                      static_cast<int32_t>(std::strlen(password))};
  zk::platform::GlobalBlock cipher;
  ZkGlobal raw = nullptr;
  int32_t n = length;
  const int32_t rc = cfBuffEncrypt(&span, data, &raw, &n, 1);
  // Takes ownership before rc is looked at, because cfBuffEncrypt can leave a block behind even
  // when it fails.
  cipher.reset(raw);
  if (rc < 0 || !cipher || n < 0) return -1;
  const auto* bytes = static_cast<const uint8_t*>(zk::platform::GlobalLock(cipher.get()));
  if (!bytes) return -1;
  // Two digits per byte plus spare room that stays zero and so ends the text: 48 bytes give 96
  // digits in a block of 128.
  zk::platform::GlobalBlock hex(zk::platform::GlobalAlloc(2 * static_cast<std::size_t>(n) + 32));
  auto* out = static_cast<char*>(zk::platform::GlobalLock(hex.get()));
  if (!out) {
    zk::platform::GlobalUnlock(cipher.get());
    return -1;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int32_t i = 0; i < n; ++i) {
    // High half first: the byte 0x3C becomes "3c".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  zk::platform::GlobalUnlock(hex.get());
  zk::platform::GlobalUnlock(cipher.get());
  *text = hex.release();
  *text_length = 2 * n;
  return rc;
} catch (...) {
  return -1;
}

ZK_API int32_t ZK_CALL KvDecryptTextA(const char* password, const char* text, int32_t text_length,
                                      ZkGlobal* data, int32_t* data_length) try {
  if (!data || !data_length) return -1;
  *data = nullptr;
  *data_length = 0;
  if (!password || !text || text_length < 0) return -1;
  // A last odd character is ignored: 7 characters give 3 bytes.
  const int32_t n = text_length / 2;
  // The extra byte keeps the requested size above 0 for an empty text.
  zk::platform::GlobalBlock bytes(zk::platform::GlobalAlloc(static_cast<std::size_t>(n) + 1));
  auto* p = static_cast<uint8_t*>(zk::platform::GlobalLock(bytes.get()));
  if (!p) return -1;
  for (int32_t i = 0; i < n; ++i)
    p[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  // The password's bytes without the NUL, as in KvEncryptTextA; both sides must span the same
  // bytes to derive the same key.
  ZkPasswordSpan span{reinterpret_cast<const uint8_t*>(password),
                      static_cast<int32_t>(std::strlen(password))};
  ZkGlobal raw = nullptr;
  int32_t length = n;
  const int32_t rc = cfBuffDecrypt(&span, p, &raw, &length, 1);
  zk::platform::GlobalUnlock(bytes.get());
  // Owns the block from here on, so the failure return below frees it and only success releases it
  // to the host.
  zk::platform::GlobalBlock plain(raw);
  // An error code goes back as it is; a code of 0 without a block becomes -1.
  if (rc != 0 || !plain) return rc != 0 ? rc : -1;
  *data = plain.release();
  *data_length = length;
  return rc;
} catch (...) {
  return -1;
}

ZK_API int32_t ZK_CALL KvSetPassword(const char* password) try {
  return zk::kv::SetStoredPassword(password);
} catch (...) {
  return 0;
}

ZK_API int32_t ZK_CALL KvVerifyPassword(const char* password) try {
  return zk::kv::VerifyStoredPassword(password);
} catch (...) {
  return -1;
}

// An exception gives 0, as in KvSetPassword, while KvVerifyPassword and KvGetHint give -1.
ZK_API int32_t ZK_CALL KvSetHint(const char* password, const char* hint) try {
  return zk::kv::SetStoredHint(password, hint);
} catch (...) {
  return 0;
}

ZK_API int32_t ZK_CALL KvGetHint(const char* password, char* hint) try {
  return zk::kv::GetStoredHint(password, hint);
} catch (...) {
  return -1;
}

}  // extern "C"
