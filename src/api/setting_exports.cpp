// What a host needs to agree with the engine on: the ANSI code page of passwords, and how
// UTF-8 and UTF-16 convert.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "platform/secure_memory.h"
#include "platform/strings.h"
#include "zark/zark.h"

namespace {

// Copies text of n units into out (NUL-terminated) when it fits; returns n, or -1 when the
// count does not fit the result.
template <typename C>
int32_t CopyText(const C* text, std::size_t n, C* out, int32_t capacity) {
  // Leaves room for the NUL in an int32_t capacity: the longest text, 2147483646 units, needs
  // 2147483647.
  if (n > static_cast<std::size_t>(INT32_MAX - 1)) return -1;
  // Strictly less, so the NUL fits: 5 units need a capacity of 6. Otherwise nothing is written but
  // the length is still returned, so a host can call with a null out to measure, then allocate one
  // unit more. A result not below capacity means out was not filled.
  if (out && capacity > 0 && n < static_cast<std::size_t>(capacity)) {
    std::copy(text, text + n, out);
    out[n] = C{};
  }
  return static_cast<int32_t>(n);
}

}  // namespace

extern "C" {

// Returns the code page, or 0 with the error text in message.
ZK_API int32_t ZK_CALL ZkAnsiCodePage(char* message, int32_t capacity) try {
  std::string error;
  if (auto cp = zk::platform::CheckedAnsiCodePage(&error)) return static_cast<int32_t>(*cp);
  if (message && capacity > 0) {
    // The message is cut to fit, unlike the conversions: a capacity of 8 takes at most 7 bytes and
    // the NUL.
    const std::size_t n = std::min(error.size(), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(message, error.data(), n);
    message[n] = '\0';
  }
  return 0;
} catch (const std::exception&) {
  return 0;
}

ZK_API int32_t ZK_CALL ZkUtf8ToUtf16(const char* text, int32_t length, char16_t* out, int32_t capacity) try {
  if (!text || length < 0) return -1;
  // The length is explicit, so the text needs no terminator and a NUL inside it doesn't end it.
  auto wide = zk::platform::Utf8ToUtf16(std::string_view(text, static_cast<std::size_t>(length)));
  return wide ? CopyText(wide->data(), wide->size(), out, capacity) : -1;
} catch (const std::exception&) {
  return -1;
}

ZK_API int32_t ZK_CALL ZkUtf16ToUtf8(const char16_t* text, int32_t length, int32_t replace, char* out,
                                     int32_t capacity) try {
  if (!text || length < 0) return -1;
  const std::u16string_view in(text, static_cast<std::size_t>(length));
  // The replacing conversion has no failure result to test, unlike the strict one below.
  if (replace) {
    const std::string utf8 = zk::platform::Utf16ToUtf8Replacing(in);
    return CopyText(utf8.data(), utf8.size(), out, capacity);
  }
  auto utf8 = zk::platform::Utf16ToUtf8(in);
  return utf8 ? CopyText(utf8->data(), utf8->size(), out, capacity) : -1;
} catch (const std::exception&) {
  return -1;
}

ZK_API int32_t ZK_CALL ZkUtf16ToCodePage(const char16_t* text, int32_t length, int32_t code_page, char* out,
                                         int32_t capacity) try {
  if (!text || length < 0 || code_page < 0) return -1;
  auto bytes = zk::platform::Utf16ToCodePage(std::u16string_view(text, static_cast<std::size_t>(length)),
                                             static_cast<uint32_t>(code_page));
  // Separates text that can't be converted (EILSEQ, -1) from other conversion errors (-2). Bad
  // arguments and exceptions also give -1.
  if (!bytes) return bytes.error().code == EILSEQ ? -1 : -2;
  // Must come before the wipe, which clears the source. The copy in out remains, and wiping it is
  // up to the host.
  const int32_t n = CopyText(bytes->data(), bytes->size(), out, capacity);
  // Passwords pass through here: the engine's copy does not outlive the call.
  zk::platform::SecureZero(bytes->data(), bytes->size());
  return n;
} catch (const std::exception&) {
  return -1;
}

ZK_API int32_t ZK_CALL ZkCodePageToUtf16(const char* bytes, int32_t length, int32_t code_page, char16_t* out,
                                         int32_t capacity) try {
  if (!bytes || length < 0 || code_page < 0) return -1;
  auto wide = zk::platform::CodePageToUtf16(std::string_view(bytes, static_cast<std::size_t>(length)),
                                            static_cast<uint32_t>(code_page));
  if (!wide) return wide.error().code == EILSEQ ? -1 : -2;
  const int32_t n = CopyText(wide->data(), wide->size(), out, capacity);
  // The wipe counts bytes, not units: 12 units are 24 bytes, and size() alone would leave half the
  // text in memory.
  zk::platform::SecureZero(wide->data(), wide->size() * sizeof(char16_t));
  return n;
} catch (const std::exception&) {
  return -1;
}

}  // extern "C"
