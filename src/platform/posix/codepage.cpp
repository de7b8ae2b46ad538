// Code page conversions through iconv, and the POSIX way of comparing path texts.
#include <iconv.h>

#include <bit>
#include <memory>

#include "platform/strings.h"

namespace zk::platform {
namespace {

// char16_t text is handed to iconv as it lies in memory.
static_assert(std::endian::native == std::endian::little, "UTF-16LE is the in-memory form");

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

// Runs one whole conversion; every input byte must convert (iconv reports EILSEQ for an
// unmappable or invalid sequence and EINVAL for one cut short at the end).
Result<std::string> Convert(const char* to, const char* from, const char* in, std::size_t in_len) {
  iconv_t raw = iconv_open(to, from);
  if (raw == reinterpret_cast<iconv_t>(-1)) return OsError{EINVAL, "iconv_open"};
  IconvHandle cd(raw);
  std::string out(in_len * 2 + 16, '\0');
  std::size_t done = 0;
  char* src = const_cast<char*>(in);
  std::size_t src_left = in_len;
  bool flushed = false;
  while (!flushed) {
    char* dst = out.data() + done;
    std::size_t dst_left = out.size() - done;
    // Convert the input, then once more with no input to write any closing shift sequence.
    std::size_t r = src_left ? iconv(raw, &src, &src_left, &dst, &dst_left)
                             : iconv(raw, nullptr, nullptr, &dst, &dst_left);
    done = out.size() - dst_left;
    if (r == static_cast<std::size_t>(-1)) {
      if (errno != E2BIG) return OsError{EILSEQ, "iconv"};
      out.resize(out.size() * 2);
      continue;
    }
    if (src_left == 0 && r != static_cast<std::size_t>(-1) && src == nullptr) flushed = true;
    if (src_left == 0) src = nullptr;
  }
  out.resize(done);
  return out;
}

}  // namespace

Result<std::string> Utf16ToCodePage(std::u16string_view text, uint32_t code_page) {
  if (code_page == 65001) return Utf16ToUtf8(text);
  std::string target = IconvNameForCodePage(code_page);
  return Convert(target.c_str(), "UTF-16LE", reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

Result<std::u16string> CodePageToUtf16(std::string_view bytes, uint32_t code_page) {
  if (code_page == 65001) return Utf8ToUtf16(bytes);
  std::string source = IconvNameForCodePage(code_page);
  auto wide = Convert("UTF-16LE", source.c_str(), bytes.data(), bytes.size());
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
