// The checks of restored names that do not depend on the OS (see output_file.h).
#include "platform/output_file.h"

namespace zk::platform {

bool HasControlCharacter(std::u16string_view name) {
  for (char16_t c : name)
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
  return false;
}

std::u16string EscapedName(std::u16string_view name) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  for (char16_t c : name) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += u"\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zk::platform
