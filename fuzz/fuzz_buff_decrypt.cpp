// cfBuffDecrypt on outside bytes. The first byte picks the compress flag (bit 0) and the
// password length (the next bits, up to 63 bytes taken from the input); the rest is the
// encrypted buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zark/zark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t compress = data[0] & 1;
  std::size_t pwLen = (data[0] >> 1) & 63;
  if (pwLen > size - 1) pwLen = size - 1;
  const ZkPasswordSpan password{data + 1, static_cast<int32_t>(pwLen)};
  const std::vector<uint8_t> input(data + 1 + pwLen, data + size);
  ZkGlobal out = nullptr;
  int32_t length = static_cast<int32_t>(input.size());
  const int32_t rc = cfBuffDecrypt(&password, input.data(), &out, &length, compress);
  if (rc == 0 && (!out || length < 0 || ZkGlobalSize(out) < static_cast<size_t>(length) + 32)) std::abort();
  if (rc == 0 && !compress && static_cast<size_t>(length) > input.size()) std::abort();
  ZkGlobalFree(out);
  return 0;
}
