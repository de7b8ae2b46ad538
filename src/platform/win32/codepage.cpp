// Code page conversions through WideCharToMultiByte / MultiByteToWideChar, and the Win32 way
// of comparing path texts. A character the code page lacks is an error, never a best-fit
// look-alike or the default character: the conversion asks for no best fit, checks the
// default-character flag where the code page has one, and converts the result back to
// compare it with the input.
#include <climits>
#include <string>

#include "platform/strings.h"
#include "platform/win32/windows_headers.h"

namespace zk::platform {
namespace {

constexpr OsError kUnmappable{EILSEQ, "WideCharToMultiByte"};
constexpr OsError kInvalidBytes{EILSEQ, "MultiByteToWideChar"};

const wchar_t* Wide(std::u16string_view s) { return reinterpret_cast<const wchar_t*>(s.data()); }

// Code pages whose conversions take no flags and no default-character query (the ISO-2022
// and other stateful forms, GB18030, the ISCII pages, UTF-7).
bool TakesNoFlags(UINT cp) {
  return (cp >= 50220 && cp <= 50229) || cp == 52936 || cp == 54936 || (cp >= 57002 && cp <= 57011) ||
         cp == 65000 || cp == 42;
}

// Whether Windows knows the code page (CP_ACP, 0, always).
bool Known(UINT cp) {
  CPINFO info{};
  return cp == CP_ACP || ::GetCPInfo(cp, &info);
}

Result<std::u16string> Decode(std::string_view bytes, UINT cp, bool strict) {
  if (bytes.empty()) return std::u16string();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return OsError{E2BIG, "MultiByteToWideChar"};
  const DWORD flags = strict && !TakesNoFlags(cp) ? MB_ERR_INVALID_CHARS : 0;
  const int in = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(cp, flags, bytes.data(), in, nullptr, 0);
  if (n <= 0)
    return ::GetLastError() == ERROR_INVALID_PARAMETER ? OsError{EINVAL, "MultiByteToWideChar"}
                                                       : kInvalidBytes;
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (::MultiByteToWideChar(cp, flags, bytes.data(), in, reinterpret_cast<wchar_t*>(out.data()), n) != n)
    return kInvalidBytes;
  return out;
}

}  // namespace

Result<std::string> Utf16ToCodePage(std::u16string_view text, uint32_t code_page) {
  if (code_page == CP_UTF8) return Utf16ToUtf8(text);
  const UINT cp = code_page;
  if (!Known(cp)) return OsError{EINVAL, "WideCharToMultiByte"};
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return OsError{E2BIG, "WideCharToMultiByte"};
  const bool plain = TakesNoFlags(cp);
  const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
  const int in = static_cast<int>(text.size());
  BOOL used_default = FALSE;
  const int n =
      ::WideCharToMultiByte(cp, flags, Wide(text), in, nullptr, 0, nullptr, plain ? nullptr : &used_default);
  if (n <= 0 || used_default) return kUnmappable;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(cp, flags, Wide(text), in, out.data(), n, nullptr,
                            plain ? nullptr : &used_default) != n ||
      used_default)
    return kUnmappable;
  // A lone surrogate, or a character of a flagless code page that became its default
  // character, does not come back as it went in.
  auto back = Decode(out, cp, false);
  if (!back || *back != text) return kUnmappable;
  return out;
}

Result<std::u16string> CodePageToUtf16(std::string_view bytes, uint32_t code_page) {
  if (code_page == CP_UTF8) return Utf8ToUtf16(bytes);
  if (!Known(code_page)) return OsError{EINVAL, "MultiByteToWideChar"};
  return Decode(bytes, code_page, true);
}

bool SamePathText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  // Both separators name the same thing; letters compare as the file systems' upcase table
  // does (ordinal, ignoring case).
  std::u16string x(a), y(b);
  for (char16_t& c : x)
    if (c == u'/') c = u'\\';
  for (char16_t& c : y)
    if (c == u'/') c = u'\\';
  if (x.empty()) return true;
  return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(x.data()), static_cast<int>(x.size()),
                                reinterpret_cast<const wchar_t*>(y.data()), static_cast<int>(y.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace zk::platform
