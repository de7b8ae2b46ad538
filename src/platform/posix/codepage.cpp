// Code page conversions through iconv, and the POSIX way of comparing path texts.
//
// Code page 932 gives the bytes of the Win32 build's conversion (WideCharToMultiByte without
// best fit, whose result must read back as the same text, and MultiByteToWideChar), so that
// both builds turn one text into the same bytes. iconv's CP932 differs from it in a few
// units, kept in one table: Windows maps U+0080 to byte 0x80 and back and U+F8F0 ... U+F8F3
// to the single bytes 0xA0, 0xFD, 0xFE and 0xFF; it has no exact form for U+00A2, U+00A3,
// U+00A5, U+00AC, U+2014, U+2016, U+203E, U+2212 and U+301C, which iconv maps to bytes that
// read back as other characters.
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
// it writes (length 1 or 2, a two-byte value lead byte first), or length 0 when it has no
// exact form for it.
struct Cp932Unit {
  char16_t unit;
  uint8_t length;
  uint16_t bytes;
};

// Sorted by unit. Measured unit by unit under Windows' conversion (tests/conformance/wcmb.c
// --all, its exact column) against iconv's CP932.
constexpr Cp932Unit kCp932Units[] = {
    {0x0080, 1, 0x80}, {0x00A2, 0, 0},    {0x00A3, 0, 0},    {0x00A5, 0, 0},    {0x00AC, 0, 0},
    {0x2014, 0, 0},    {0x2016, 0, 0},    {0x203E, 0, 0},    {0x2212, 0, 0},    {0x301C, 0, 0},
    {0xF8F0, 1, 0xA0}, {0xF8F1, 1, 0xFD}, {0xF8F2, 1, 0xFE}, {0xF8F3, 1, 0xFF},
};
static_assert(std::is_sorted(std::begin(kCp932Units), std::end(kCp932Units),
                             [](const Cp932Unit& a, const Cp932Unit& b) { return a.unit < b.unit; }));

// The table's entry for a unit, or null when iconv's mapping stands.
const Cp932Unit* FindCp932Unit(char16_t unit) {
  if (unit < 0x80 || (unit > 0xAC && unit < 0x2014) || unit > 0xF8F3) return nullptr;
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

// UTF-16 -> code page 932 as the Win32 build converts it: iconv for the runs between the
// units of the table, the table's bytes (or a refusal) for those.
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
