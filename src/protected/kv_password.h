// The machine-wide password check and hint, kept by the value service as the binary values
// "Key" (a zero block encrypted with the password's key) and "Hint" (a zero block and the
// hint text, 256 bytes encrypted as 16 chained blocks) under the product's Startup key. Both
// are encrypted with DerivePasswordKey of the password, so the service holds neither the
// password nor the hint in clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zk::kv {

inline constexpr std::u16string_view kStartupKeyPath = u"Software\\Morvane\\ZarkSC\\Startup";
inline constexpr std::u16string_view kPasswordValue = u"Key";
inline constexpr std::u16string_view kHintValue = u"Hint";
inline constexpr std::size_t kHintRecordSize = 256;
// Longest hint: the record keeps a zero block, the text and its terminator.
inline constexpr std::size_t kMaxHintBytes = kHintRecordSize - 16 - 1;  // 239
// Room the caller of GetHint provides.
inline constexpr std::size_t kHintBufferSize = kMaxHintBytes + 1;

// Stores the check of `password`. 1 when stored; 0 for a null password or a service failure.
int32_t SetStoredPassword(const char* password);
// 1 when password matches the stored check, 0 when it does not or is null, -1 when no check
// can be read.
int32_t VerifyStoredPassword(const char* password);
// Stores the hint encrypted under password; a null password or a null hint clears it. 1 when
// stored; 0 on a service failure or a hint longer than kMaxHintBytes.
int32_t SetStoredHint(const char* password, const char* hint);
// Copies the hint (zero-terminated, at most kMaxHintBytes bytes) into out, which has room for
// kHintBufferSize bytes. 1 with the hint; 0 for a wrong or null password (out untouched); -1
// when no hint can be read.
int32_t GetStoredHint(const char* password, char* out);

}  // namespace zk::kv
