// Code page conversions through iconv, and the POSIX way of comparing path texts.
//
// Code page 932 gives the bytes that Windows gives (WideCharToMultiByte and
// MultiByteToWideChar with code page 932), so that a password typed on either system turns
// into the same key. iconv's CP932 and Windows differ in a few units, kept in one table:
// Windows writes a near character for some it lacks ("café" becomes "cafe", U+00DF becomes
// 's'), maps U+0080 and U+F8F0 ... U+F8F3 to single bytes and reads byte 0x80 as U+0080; and
// five units that iconv maps (U+2014, U+2016, U+203E, U+2212, U+301C) have no mapping in
// Windows, which writes its default character '?' for them. Such a unit is refused here,
// like every other unit Windows would turn into '?': a '?' in place of a character would
// give distinct passwords one key and would change names.
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <memory>

#include "platform/strings.h"

namespace zk::platform {
namespace {

// char16_t text is handed to iconv as it lies in memory.
static_assert(std::endian::native == std::endian::little, "UTF-16LE is the in-memory form");

constexpr uint32_t kCp932 = 932;

// One UTF-16 unit that Windows converts to code page 932 differently from iconv: the bytes
// it writes (length 1 or 2, a two-byte value lead byte first), or length 0 when Windows has
// no mapping for it.
struct Cp932Unit {
  char16_t unit;
  uint8_t length;
  uint16_t bytes;
};

// Sorted by unit. Measured unit by unit under Windows' conversion (tests/conformance/wcmb.c
// --all) against iconv's CP932.
constexpr Cp932Unit kCp932Units[] = {
    {0x0080, 1, 0x80},   {0x00A1, 1, 0x21},   {0x00A6, 1, 0x7C},   {0x00A9, 1, 0x63},   {0x00AA, 1, 0x61},
    {0x00AB, 2, 0x81E1}, {0x00AD, 1, 0x2D},   {0x00AE, 1, 0x52},   {0x00AF, 2, 0x8150}, {0x00B2, 1, 0x32},
    {0x00B3, 1, 0x33},   {0x00B5, 2, 0x83CA}, {0x00B7, 2, 0x8145}, {0x00B8, 2, 0x8143}, {0x00B9, 1, 0x31},
    {0x00BA, 1, 0x6F},   {0x00BB, 2, 0x81E2}, {0x00C0, 1, 0x41},   {0x00C1, 1, 0x41},   {0x00C2, 1, 0x41},
    {0x00C3, 1, 0x41},   {0x00C4, 1, 0x41},   {0x00C5, 1, 0x41},   {0x00C6, 1, 0x41},   {0x00C7, 1, 0x43},
    {0x00C8, 1, 0x45},   {0x00C9, 1, 0x45},   {0x00CA, 1, 0x45},   {0x00CB, 1, 0x45},   {0x00CC, 1, 0x49},
    {0x00CD, 1, 0x49},   {0x00CE, 1, 0x49},   {0x00CF, 1, 0x49},   {0x00D0, 1, 0x44},   {0x00D1, 1, 0x4E},
    {0x00D2, 1, 0x4F},   {0x00D3, 1, 0x4F},   {0x00D4, 1, 0x4F},   {0x00D5, 1, 0x4F},   {0x00D6, 1, 0x4F},
    {0x00D8, 1, 0x4F},   {0x00D9, 1, 0x55},   {0x00DA, 1, 0x55},   {0x00DB, 1, 0x55},   {0x00DC, 1, 0x55},
    {0x00DD, 1, 0x59},   {0x00DE, 1, 0x54},   {0x00DF, 1, 0x73},   {0x00E0, 1, 0x61},   {0x00E1, 1, 0x61},
    {0x00E2, 1, 0x61},   {0x00E3, 1, 0x61},   {0x00E4, 1, 0x61},   {0x00E5, 1, 0x61},   {0x00E6, 1, 0x61},
    {0x00E7, 1, 0x63},   {0x00E8, 1, 0x65},   {0x00E9, 1, 0x65},   {0x00EA, 1, 0x65},   {0x00EB, 1, 0x65},
    {0x00EC, 1, 0x69},   {0x00ED, 1, 0x69},   {0x00EE, 1, 0x69},   {0x00EF, 1, 0x69},   {0x00F0, 1, 0x64},
    {0x00F1, 1, 0x6E},   {0x00F2, 1, 0x6F},   {0x00F3, 1, 0x6F},   {0x00F4, 1, 0x6F},   {0x00F5, 1, 0x6F},
    {0x00F6, 1, 0x6F},   {0x00F8, 1, 0x6F},   {0x00F9, 1, 0x75},   {0x00FA, 1, 0x75},   {0x00FB, 1, 0x75},
    {0x00FC, 1, 0x75},   {0x00FD, 1, 0x79},   {0x00FE, 1, 0x74},   {0x00FF, 1, 0x79},   {0x2014, 0, 0},
    {0x2016, 0, 0},      {0x203E, 0, 0},      {0x2212, 0, 0},      {0x301C, 0, 0},      {0x3094, 2, 0x8394},
    {0xF8F0, 1, 0xA0},   {0xF8F1, 1, 0xFD},   {0xF8F2, 1, 0xFE},   {0xF8F3, 1, 0xFF},
};
static_assert(std::is_sorted(std::begin(kCp932Units), std::end(kCp932Units),
                             [](const Cp932Unit& a, const Cp932Unit& b) { return a.unit < b.unit; }));

// The table's entry for a unit, or null when iconv's mapping stands.
const Cp932Unit* FindCp932Unit(char16_t unit) {
  if (unit < 0x80 || (unit > 0xFF && unit < 0x2014) || unit > 0xF8F3) return nullptr;
  auto it = std::lower_bound(std::begin(kCp932Units), std::end(kCp932Units), unit,
                             [](const Cp932Unit& e, char16_t u) { return e.unit < u; });
  return it != std::end(kCp932Units) && it->unit == unit ? &*it : nullptr;
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

Result<IconvHandle> OpenIconv(const char* to, const char* from) {
  iconv_t raw = iconv_open(to, from);
  if (raw == reinterpret_cast<iconv_t>(-1)) return OsError{EINVAL, "iconv_open"};
  return IconvHandle(raw);
}

// Converts in_len bytes with cd and appends them to out; every input byte must convert
// (iconv reports EILSEQ for an unmappable or invalid sequence and EINVAL for one cut short at
// the end).
Status ConvertInto(void* handle, const char* in, std::size_t in_len, std::string& out) {
  auto cd = static_cast<iconv_t>(handle);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state for every piece
  std::size_t done = out.size();
  out.resize(done + in_len * 2 + 16);
  char* src = const_cast<char*>(in);
  std::size_t src_left = in_len;
  bool flushed = false;
  while (!flushed) {
    char* dst = out.data() + done;
    std::size_t dst_left = out.size() - done;
    // Convert the input, then once more with no input to write any closing shift sequence.
    std::size_t r =
        src_left ? iconv(cd, &src, &src_left, &dst, &dst_left) : iconv(cd, nullptr, nullptr, &dst, &dst_left);
    done = out.size() - dst_left;
    if (r == static_cast<std::size_t>(-1)) {
      if (errno != E2BIG) return OsError{EILSEQ, "iconv"};
      out.resize(out.size() * 2);
      continue;
    }
    if (src_left == 0 && src == nullptr) flushed = true;
    if (src_left == 0) src = nullptr;
  }
  out.resize(done);
  return {};
}

// UTF-16 -> code page 932 as Windows converts it: iconv for the runs between the units of
// the table, the table's bytes for those.
Result<std::string> Utf16ToCp932(std::u16string_view text) {
  auto cd = OpenIconv("CP932", "UTF-16LE");
  if (!cd) return cd.error();
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t run = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const Cp932Unit* special = i < text.size() ? FindCp932Unit(text[i]) : nullptr;
    if (i < text.size() && !special) continue;
    if (i > run) {
      if (auto rc =
              ConvertInto(cd->get(), reinterpret_cast<const char*>(text.data() + run), (i - run) * 2, out);
          !rc)
        return rc.error();
    }
    run = i + 1;
    if (!special) continue;
    if (special->length == 0) return OsError{EILSEQ, "iconv"};
    if (special->length == 2) out.push_back(static_cast<char>(special->bytes >> 8));
    out.push_back(static_cast<char>(special->bytes & 0xFF));
  }
  return out;
}

// Code page 932 -> UTF-16LE bytes as Windows reads it: byte 0x80 on its own (not as the
// second byte of a pair) is U+0080, the rest goes through iconv.
Result<std::string> Cp932ToUtf16Bytes(std::string_view bytes) {
  auto cd = OpenIconv("UTF-16LE", "CP932");
  if (!cd) return cd.error();
  std::string out;
  std::size_t run = 0;
  std::size_t i = 0;
  while (i <= bytes.size()) {
    const auto b = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    if (i < bytes.size() && b != 0x80) {
      const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
      i = std::min(i + (lead ? 2 : 1), bytes.size());  // a lead byte cut short stays in the run
      continue;
    }
    if (i > run) {
      if (auto rc = ConvertInto(cd->get(), bytes.data() + run, i - run, out); !rc) return rc.error();
    }
    if (i >= bytes.size()) break;
    out.push_back('\x80');
    out.push_back('\0');
    run = ++i;
  }
  return out;
}

Result<std::string> Convert(const char* to, const char* from, const char* in, std::size_t in_len) {
  auto cd = OpenIconv(to, from);
  if (!cd) return cd.error();
  std::string out;
  if (auto rc = ConvertInto(cd->get(), in, in_len, out); !rc) return rc.error();
  return out;
}

}  // namespace

Result<std::string> Utf16ToCodePage(std::u16string_view text, uint32_t code_page) {
  if (code_page == 65001) return Utf16ToUtf8(text);
  if (code_page == kCp932) return Utf16ToCp932(text);
  std::string target = IconvNameForCodePage(code_page);
  return Convert(target.c_str(), "UTF-16LE", reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

Result<std::u16string> CodePageToUtf16(std::string_view bytes, uint32_t code_page) {
  if (code_page == 65001) return Utf8ToUtf16(bytes);
  std::string source = IconvNameForCodePage(code_page);
  auto wide = code_page == kCp932 ? Cp932ToUtf16Bytes(bytes)
                                  : Convert("UTF-16LE", source.c_str(), bytes.data(), bytes.size());
  if (!wide) return wide.error();
  if (wide->size() % 2) return OsError{EILSEQ, "iconv"};
  std::u16string out(wide->size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>((*wide)[2 * i]) |
                                   (static_cast<unsigned char>((*wide)[2 * i + 1]) << 8));
  return out;
}

bool SamePathText(std::u16string_view a, std::u16string_view b) { return a == b; }

}  // namespace zk::platform
