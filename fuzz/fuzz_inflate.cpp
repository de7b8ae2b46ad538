// The raw-deflate inflater against zlib on the same bytes: the same verdict (ended, refused or
// waiting for more), the same output, and on success the same count of input bytes used.
// The first byte picks the input and output piece sizes and whether the next bytes prime
// the history (two bytes of length, then the dictionary). Output beyond 1 MiB is not
// compared; both decoders stop there.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher/inflate.h"

namespace {

constexpr std::size_t kCap = 1 << 20;

enum class Verdict { kDone, kBad, kIncomplete, kCapped };

struct Outcome {
  Verdict verdict;
  std::vector<uint8_t> out;
  std::size_t used = 0;
};

Outcome Zlib(const uint8_t* data, std::size_t n, const uint8_t* dict, std::size_t dictLen) {
  Outcome o{Verdict::kIncomplete, {}, 0};
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  if (dictLen && inflateSetDictionary(&z, dict, static_cast<uInt>(dictLen)) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(n);
  o.out.resize(kCap);
  z.next_out = o.out.data();
  z.avail_out = static_cast<uInt>(kCap);
  const int rc = inflate(&z, Z_NO_FLUSH);
  if (rc == Z_STREAM_END)
    o.verdict = Verdict::kDone;
  else if (rc == Z_DATA_ERROR)
    o.verdict = Verdict::kBad;
  else if (rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT)
    std::abort();
  else if (z.avail_out == 0)
    o.verdict = Verdict::kCapped;
  o.out.resize(z.total_out);
  o.used = n - z.avail_in;
  inflateEnd(&z);
  return o;
}

Outcome Ours(const uint8_t* data, std::size_t n, const uint8_t* dict, std::size_t dictLen,
             std::size_t inPiece, std::size_t outPiece) {
  Outcome o{Verdict::kIncomplete, {}, 0};
  zk::cipher::Inflater inf;
  if (!inf.ok()) std::abort();
  if (dictLen && !inf.SetWindow(dict, dictLen)) std::abort();
  std::vector<uint8_t> buf(outPiece);
  std::size_t fed = 0;
  for (;;) {
    if (inf.avail_in == 0 && fed < n) {
      inf.next_in = data + fed;
      inf.avail_in = std::min(inPiece, n - fed);
      fed += inf.avail_in;
    }
    inf.next_out = buf.data();
    inf.avail_out = std::min(outPiece, kCap - o.out.size());
    const zk::cipher::Inflater::Result r = inf.Run();
    o.out.insert(o.out.end(), buf.data(), inf.next_out);
    if (r == zk::cipher::Inflater::Result::kDone) {
      o.verdict = Verdict::kDone;
      break;
    }
    if (r == zk::cipher::Inflater::Result::kBadData) {
      o.verdict = Verdict::kBad;
      if (!*inf.reason()) std::abort();
      break;
    }
    if (r != zk::cipher::Inflater::Result::kNeedMore) std::abort();
    if (o.out.size() == kCap) {
      o.verdict = Verdict::kCapped;
      break;
    }
    if (inf.avail_in == 0 && fed == n && inf.avail_out > 0) break;  // all input in
  }
  o.used = fed - inf.avail_in;
  if (inf.total_out() != o.out.size()) std::abort();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::size_t kInPieces[] = {1, 2, 3, 7, 64, 4093, SIZE_MAX, SIZE_MAX};
  static const std::size_t kOutPieces[] = {1, 5, 300, 65536};
  const uint8_t mode = data[0];
  ++data;
  --size;
  const std::size_t inPiece = kInPieces[mode & 7];
  const std::size_t outPiece = kOutPieces[(mode >> 3) & 3];
  const uint8_t* dict = nullptr;
  std::size_t dictLen = 0;
  if ((mode & 0x20) && size >= 2) {
    dictLen = std::min<std::size_t>((data[0] | data[1] << 8) % 40000, size - 2);
    dict = data + 2;
    data += 2 + dictLen;
    size -= 2 + dictLen;
  }
  const Outcome want = Zlib(data, size, dict, dictLen);
  const Outcome got = Ours(data, size, dict, dictLen, inPiece, outPiece);
  if (want.verdict == Verdict::kCapped || got.verdict == Verdict::kCapped) {
    // One reached the cap: the other must have too, with the same bytes, or have ended
    // exactly there.
    if (want.out.size() != kCap || got.out.size() != kCap || want.out != got.out) std::abort();
    return 0;
  }
  if (want.verdict != got.verdict) std::abort();
  if (want.out != got.out) std::abort();
  if (want.verdict == Verdict::kDone && want.used != got.used) std::abort();
  return 0;
}
