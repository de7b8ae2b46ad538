#include <algorithm>
#include <cstddef>

#include "progress/progress.h"

namespace zk::progress {

std::u16string ShortenForDisplay(std::u16string_view text, const ShortenParams& params, char16_t separator) {
  const std::size_t n = text.size();
  if (n <= static_cast<std::size_t>(std::max(params.limit, 0))) return std::u16string(text);
  const std::size_t cap = static_cast<std::size_t>(std::max(params.tail_cap, 0));
  std::size_t head = 8;
  std::size_t tail = cap;
  const std::size_t sep = text.rfind(separator);
  if (sep != std::u16string_view::npos) {
    const std::size_t t = n - sep;  // the separator and everything after it
    if (t <= cap) {
      head = static_cast<std::size_t>(std::max<int64_t>(int64_t{params.fill} - int64_t(t), 0));
      tail = t;
    }
  }
  // Like a string's Left/Right, a count beyond the text takes all of it.
  std::u16string out(text.substr(0, std::min(head, n)));
  out += u".........";
  out += text.substr(n - std::min(tail, n));
  return out;
}

}  // namespace zk::progress
