// KvDecryptText on arbitrary texts. Input: one byte n (password length, at most 31), the
// password, then the text. A success may not report more data than the text's groups hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zark/zark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t n = data[0] % 32;
  if (size < 1 + n) return 0;
  const std::string password(reinterpret_cast<const char*>(data + 1), n);
  const std::string text(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);
  uint8_t* out = nullptr;
  int32_t len = -1;
  const int32_t rc =
      KvDecryptText(password.c_str(), text.data(), static_cast<int32_t>(text.size()), &out, &len);
  if (rc == 1 && (len < 0 || static_cast<std::size_t>(len) > text.size() / 4 * 3)) std::abort();
  if (rc != 1 && out) std::abort();
  KvFreeBuffer(out);
  return 0;
}
