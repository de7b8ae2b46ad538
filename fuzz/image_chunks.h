// Fuzz input for volume images: a zero-filled image of a fixed size with chunks placed in it,
// so that seeds made from real images keep only their nonzero parts. Each chunk is a 32-bit
// little-endian byte offset, a 16-bit length and that many bytes; chunks that do not fit are
// cut at the image end. The first byte of the input is an option byte for the harness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zk::fuzz {

inline std::vector<uint8_t> ImageFromChunks(const uint8_t* data, std::size_t size, std::size_t imageSize) {
  std::vector<uint8_t> img(imageSize, 0);
  std::size_t i = 0;
  while (size - i >= 6) {
    const uint32_t off = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (uint32_t{data[i + 3]} << 24);
    std::size_t len = data[i + 4] | (data[i + 5] << 8);
    i += 6;
    if (len > size - i) len = size - i;
    if (off < imageSize)
      std::memcpy(img.data() + off, data + i, len < imageSize - off ? len : imageSize - off);
    i += len;
  }
  return img;
}

}  // namespace zk::fuzz
