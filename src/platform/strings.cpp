// UTF-16 <-> UTF-8 (strict, by hand: it runs at every OS call) and the path text helpers.
#include "platform/strings.h"

#include "platform/settings.h"

namespace zk::platform {
namespace {

constexpr OsError kBadUtf16{EILSEQ, "utf16"};
constexpr OsError kBadUtf8{EILSEQ, "utf8"};

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The encoder of both forms: a lone surrogate fails, or becomes U+FFFD when replace is set.
Result<std::string> EncodeUtf8(std::u16string_view text, bool replace) {
  // At most three bytes per code unit (a surrogate pair: two units, four bytes).
  std::string out(text.size() * 3, '\0');
  // Written through a bare pointer without bounds checks, which relies on the three bytes per unit
  // reserved above; the unused tail is cut off at the end.
  char* o = out.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Joins the pair and steps over its low half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      if (!replace) return kBadUtf16;
      // U+FFFD takes three bytes in UTF-8, so a replaced unit still fits the space reserved for
      // it.
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace

Result<std::string> Utf16ToUtf8(std::u16string_view text) { return EncodeUtf8(text, false); }

// value() has a result here: the encoder's one error return is skipped when replace is set.
std::string Utf16ToUtf8Replacing(std::u16string_view text) { return EncodeUtf8(text, true).value(); }

Result<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: a sequence of one to three bytes gives one unit, and one of four
  // bytes gives two.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    std::size_t len;
    // min is the smallest code point that needs a sequence of this length. The bytes C0 80 decode
    // to 0, which is below 0x80, and are refused as overlong.
    char32_t c, min;
    if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      // A continuation byte with no lead byte before it (0x80 to 0xBF), or a byte from 0xF8 up.
      return kBadUtf8;
    }
    // A sequence cut short by the end of the text; this test must come before the loop, which
    // reads up to p[i + len - 1].
    if (n - i < len) return kBadUtf8;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return kBadUtf8;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kBadUtf8;
    if (c >= 0x10000) {
      // Splits the 20 bits left after the subtraction into two halves of ten: 0x1F600 leaves
      // 0xF600, which gives D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

std::optional<uint32_t> CheckedAnsiCodePage(std::string* error) {
  auto setting = FindSetting("ansi-codepage");
  // An empty value counts as unset and reports no error, unlike a malformed one.
  if (!setting || setting->value.empty()) return kDefaultAnsiCodePage;
  auto cp = ParseSettingInt(setting->value);
  if (cp && *cp > 0 && *cp <= 0xFFFF) return static_cast<uint32_t>(*cp);
#ifdef _WIN32
  // The system's own ANSI code page, whatever it is on this machine (CP_ACP).
  const std::string& v = setting->value;
  // Zero failed the range test above and is accepted only here. Setting bit 0x20 folds ASCII
  // capitals to small letters, so "ACP" matches too.
  if ((cp && *cp == 0) ||
      (v.size() == 3 && (v[0] | 0x20) == 'a' && (v[1] | 0x20) == 'c' && (v[2] | 0x20) == 'p'))
    return kSystemAnsiCodePage;
#endif
  if (error)
    *error =
        "ansi-codepage '" + setting->value + "' (from " + setting->source + ") is not a code page number";
  return std::nullopt;
}

// A bad value is dropped silently here; call CheckedAnsiCodePage to report it. The setting is
// looked up on each call, so a caller that needs one code page across several conversions should
// fetch it once and pass it on.
uint32_t AnsiCodePage() { return CheckedAnsiCodePage(nullptr).value_or(kDefaultAnsiCodePage); }

std::string IconvNameForCodePage(uint32_t code_page) {
  if (code_page == 65001) return "UTF-8";
  return "CP" + std::to_string(code_page);
}

Result<std::string> Utf16ToAnsi(std::u16string_view text) { return Utf16ToCodePage(text, AnsiCodePage()); }
Result<std::u16string> AnsiToUtf16(std::string_view bytes) { return CodePageToUtf16(bytes, AnsiCodePage()); }

std::size_t LastSeparator(std::u16string_view path) {
  // The index is tested before it is decremented, so the loop reaches index 0 and ends without
  // wrapping the unsigned counter; an empty path skips it.
  for (std::size_t i = path.size(); i-- > 0;)
    if (IsPathSeparator(path[i])) return i;
  return std::u16string_view::npos;
}

std::size_t NextSeparator(std::u16string_view path, std::size_t from) {
  for (std::size_t i = from; i < path.size(); ++i)
    if (IsPathSeparator(path[i])) return i;
  return std::u16string_view::npos;
}

// The result is a view into the caller's text, so it must not outlive it; the same holds for
// AfterLastSeparator.
std::u16string_view UpToLastSeparator(std::u16string_view path) {
  std::size_t s = LastSeparator(path);
  return s == std::u16string_view::npos ? std::u16string_view() : path.substr(0, s + 1);
}

std::u16string_view AfterLastSeparator(std::u16string_view path) {
  std::size_t s = LastSeparator(path);
  return s == std::u16string_view::npos ? path : path.substr(s + 1);
}

std::size_t LastFullStop(std::u16string_view path) {
  std::size_t s = LastSeparator(path);
  // A full stop in a folder name does not count: in "a.b/c" the last one is at 1, before the start
  // of "c" at 4, so the result is npos. A leading one does count, so ".x" gives 0.
  std::size_t start = s == std::u16string_view::npos ? 0 : s + 1;
  std::size_t dot = path.rfind(u'.');
  return (dot == std::u16string_view::npos || dot < start) ? std::u16string_view::npos : dot;
}

// Leading separators of name are dropped only when folder is not empty: "a/" and "/b" give "a/b",
// while an empty folder leaves "/b" as it is. An empty name still leaves the separator after the
// folder, so "a" becomes "a/".
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string out(folder);
  if (!out.empty() && !IsPathSeparator(out.back())) out += kPathSeparator;
  while (!name.empty() && IsPathSeparator(name.front()) && !out.empty()) name.remove_prefix(1);
  out += name;
  return out;
}

}  // namespace zk::platform
