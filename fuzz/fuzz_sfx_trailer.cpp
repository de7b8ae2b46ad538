// A self-decrypting program's own tail from outside: the input is the end of a program file
// whose size is the input's size plus a stub length taken from its first byte. The layout
// parser and the companion mark must refuse what does not fit and never read out of bounds.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "selfextract/sfx_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t before = uint64_t{data[0]} * 4096;
  std::span<const uint8_t> tail(data + 1, size - 1);
  const uint64_t file_size = before + tail.size();
  zk::sfx::LayoutError error = zk::sfx::LayoutError::kNone;
  auto layout = zk::sfx::ParseProgramLayout(file_size, tail, &error);
  if (layout) {
    // Everything the layout names lies inside the file, in order.
    const auto& t = layout->trailer;
    if (t.container_length == 0 ||
        layout->container_offset + t.container_length + zk::sfx::kTrailerSize != file_size)
      std::abort();
    if (layout->companion_offset + t.companion_length != layout->container_offset) std::abort();
    if (t.container_path.size() > zk::sfx::kTrailerMaxPathChars || layout->container_name.empty())
      std::abort();
    if (layout->container_name.find_first_of(u"/\\") != std::u16string::npos) std::abort();
    // The companion mark right before the container, when it is inside the input.
    const uint64_t start = before;
    if (layout->container_offset >= start + zk::sfx::kCompanionMarkSize) {
      const std::size_t at =
          static_cast<std::size_t>(layout->container_offset - start - zk::sfx::kCompanionMarkSize);
      auto length = zk::sfx::ParseCompanionMark(tail.subspan(at, zk::sfx::kCompanionMarkSize),
                                                layout->container_offset);
      if (length && *length > layout->container_offset - zk::sfx::kCompanionMarkSize) std::abort();
    }
  } else if (error == zk::sfx::LayoutError::kNone) {
    std::abort();
  }
  return 0;
}
