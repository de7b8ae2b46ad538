// UTF-8 <-> UTF-16 for the command, through the engine's own conversions, so that arguments,
// paths and shown texts are read and written exactly as the engine reads and writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zark/zark.h"

namespace zk::cli {

// UTF-8 -> UTF-16; nothing when text is not valid UTF-8 (overlong forms, surrogates, values
// past U+10FFFF, cut sequences).
inline std::optional<std::u16string> Utf16FromUtf8(std::string_view text) {
  if (text.size() >= INT32_MAX) return std::nullopt;
  const auto n = static_cast<int32_t>(text.size());
  const int32_t units = ZkUtf8ToUtf16(text.data(), n, nullptr, 0);
  if (units < 0) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(units) + 1, u'\0');
  ZkUtf8ToUtf16(text.data(), n, out.data(), units + 1);
  out.resize(static_cast<std::size_t>(units));
  return out;
}

// UTF-16 -> UTF-8; nothing on a lone surrogate, or U+FFFD in its place with replace (for
// showing a text).
inline std::optional<std::string> Utf8FromUtf16(std::u16string_view text, bool replace = false) {
  if (text.size() >= INT32_MAX / 3) return std::nullopt;
  const auto n = static_cast<int32_t>(text.size());
  const int32_t bytes = ZkUtf16ToUtf8(text.data(), n, replace ? 1 : 0, nullptr, 0);
  if (bytes < 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes) + 1, '\0');
  ZkUtf16ToUtf8(text.data(), n, replace ? 1 : 0, out.data(), bytes + 1);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

// A text to show: lone surrogates as U+FFFD.
inline std::string Utf8ForDisplay(std::u16string_view text) { return Utf8FromUtf16(text, true).value_or(""); }

}  // namespace zk::cli
