// Decoding of outside text (file names from disk, entry names and passwords from containers):
// UTF-8 and CP932 bytes to UTF-16 must either fail cleanly or give text that encodes back to
// exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/strings.h"

namespace pf = zk::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto wide = pf::Utf8ToUtf16(bytes)) {
    auto back = pf::Utf16ToUtf8(*wide);
    if (!back || *back != bytes) std::abort();
  }
  // The same bytes taken as UTF-16 code units: invalid surrogates must be refused, valid text
  // must survive the trip through UTF-8.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  if (auto utf8 = pf::Utf16ToUtf8(units)) {
    auto again = pf::Utf8ToUtf16(*utf8);
    if (!again || *again != units) std::abort();
  }
  // CP932 decoding must not crash; what it gives must encode again.
  if (size <= 256) {
    if (auto wide = pf::CodePageToUtf16(bytes, 932)) {
      if (!pf::Utf16ToCodePage(*wide, 932)) std::abort();
    }
  }
  return 0;
}
