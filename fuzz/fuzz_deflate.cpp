// The engine's deflate encoder against standard zlib's inflater: whatever the bytes, the
// encoder's output must inflate to them, with the dictionary as history, and end where the
// output ends. The first byte picks how much of the rest is dictionary (a multiple of 1/16)
// and whether the piece is the final one; the input is repeated up to four times so that
// long matches and full chains come up from short fuzz inputs.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher/deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const std::size_t dictLen = size * (mode & 15) / 16;
  const bool last = mode & 16;
  const int repeats = 1 + ((mode >> 5) & 3);
  std::vector<uint8_t> dict(data, data + dictLen), in;
  for (int r = 0; r < repeats; ++r) in.insert(in.end(), data + dictLen, data + size);

  std::vector<uint8_t> out;
  static zk::cipher::DeflateEncoder enc;  // reused, as a worker reuses it
  enc.Encode(dict.data(), dict.size(), in.data(), in.size(), last, out);

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  const std::size_t hist = dict.size() < 32768 ? dict.size() : 32768;
  if (hist && inflateSetDictionary(&z, dict.data() + dict.size() - hist, static_cast<uInt>(hist)) != Z_OK)
    std::abort();
  std::vector<uint8_t> back(in.size() + 16);
  z.next_in = out.data();
  z.avail_in = static_cast<uInt>(out.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  const int rc = inflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const std::size_t got = back.size() - z.avail_out;
  const bool ended = last ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR);
  if (!ended || z.avail_in != 0 || got != in.size() || (got && std::memcmp(back.data(), in.data(), got) != 0))
    std::abort();
  inflateEnd(&z);
  return 0;
}
