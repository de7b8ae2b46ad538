// Text protection with the protected-file cipher and the 64-symbol encoding.
#include "protected/kv_text.h"

#include <array>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/secure_memory.h"
#include "protected/kv_cipher.h"

namespace zk::kv {
namespace {

// Wipes a byte vector that held plain text or key material when it goes away.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  ~WipedBytes() { platform::SecureZero(bytes.data(), bytes.size()); }
};

int SymbolValue(char c) {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int v = 0; v < 64; ++v) t[static_cast<uint8_t>(kTextAlphabet[v])] = static_cast<int8_t>(v);
    return t;
  }();
  const int v = table[static_cast<uint8_t>(c)];
  return v < 0 ? 0 : v;  // a character outside the alphabet counts as 0
}

}  // namespace

bool EncryptText(const char* password, const uint8_t* data, std::size_t length, std::string& text) {
  if (!password || (!data && length)) return false;
  if (length > 0xFFFFFFFFull - 32) return false;
  const std::size_t b = (length + 8 + 15) / 16 * 16;
  WipedBytes image;
  image.bytes.assign(b + 4, 0);  // 4 zero bytes past the image complete the last group
  for (int i = 0; i < 4; ++i) image.bytes[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  if (length) std::memcpy(image.bytes.data() + 8, data, length);
  WipedKey key;
  if (!DeriveCurveKey(password, key.bytes.data())) return false;
  // The first block chains on the digest the derivation left in ChainValue.
  EncryptBlocks(key.bytes.data(), image.bytes.data(), b / kBlockBytes);
  const std::size_t groups = (b + 2) / 3;
  text.clear();
  text.reserve(groups * 4);
  for (std::size_t g = 0; g < groups; ++g) {
    const uint8_t* p = image.bytes.data() + 3 * g;
    uint32_t v = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    for (int k = 0; k < 4; ++k, v >>= 6) text.push_back(kTextAlphabet[v & 63]);
  }
  return true;
}

bool DecryptText(const char* password, std::string_view text, std::vector<uint8_t>& data) {
  if (!password) return false;
  const std::size_t groups = text.size() / 4;
  WipedBytes decoded;
  decoded.bytes.resize(groups * 3);
  for (std::size_t g = 0; g < groups; ++g) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 6 | static_cast<uint32_t>(SymbolValue(text[4 * g + k]));
    for (int k = 0; k < 3; ++k) decoded.bytes[3 * g + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  WipedKey key;
  if (!DeriveCurveKey(password, key.bytes.data())) return false;
  if (decoded.bytes.size() < kBlockBytes) return false;
  DecryptBlocks(key.bytes.data(), decoded.bytes.data(), 1);
  const uint8_t* p = decoded.bytes.data();
  if ((p[0] | p[1] | p[2] | p[3]) != 0) return false;
  const std::size_t blocks = decoded.bytes.size() / kBlockBytes;
  DecryptBlocks(key.bytes.data(), decoded.bytes.data() + kBlockBytes, blocks - 1);
  const uint64_t recorded = le::Load32(p + 4);
  // Only decrypted bytes count: the data must lie inside whole blocks.
  if (recorded > blocks * kBlockBytes - 8) return false;
  data.assign(p + 8, p + 8 + recorded);
  return true;
}

}  // namespace zk::kv
