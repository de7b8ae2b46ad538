#include "protected/kv_cipher.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/secure_memory.h"
#include "platform/settings.h"
#include "protected/curve.h"
#include "protected/kv_constants.h"

namespace zk::kv {
namespace {

std::array<uint8_t, kBlockBytes> g_chain{};

using le::Load64;
using le::Store64;

inline uint64_t Halves(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

struct Schedule {
  uint64_t k[kRounds];
  explicit Schedule(const uint8_t* round_keys) {
    for (int i = 0; i < kRounds; ++i) k[i] = Load64(round_keys + 8 * i);
  }
  ~Schedule() { platform::SecureZero(k, sizeof k); }
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;
};

// The round function, inlined into the block loops.
inline uint64_t Round(uint64_t key, uint64_t value, unsigned rotation) {
  const uint64_t t = value + key;
  uint64_t y = 0;
  for (unsigned j = 0; j < 8; ++j) y |= uint64_t{kSubstitutionTables[j][(t >> (8 * j)) & 0xFF]} << (8 * j);
  rotation &= 7;
  // z_j = y_((j + p) mod 8): a right rotation by p bytes.
  return rotation == 0 ? y : (y >> (8 * rotation)) | (y << (64 - 8 * rotation));
}

}  // namespace

std::array<uint8_t, kBlockBytes>& ChainValue() { return g_chain; }

void ResetChainValue() { g_chain.fill(0); }

uint64_t RoundFunction(uint64_t key, uint64_t value, unsigned rotation) {
  return Round(key, value, rotation);
}

void EncryptBlocks(const uint8_t* round_keys, uint8_t* buf, std::size_t blocks) {
  const Schedule s(round_keys);
  uint64_t cl = Load64(g_chain.data()), cr = Load64(g_chain.data() + 8);
  for (std::size_t b = 0; b < blocks; ++b, buf += kBlockBytes) {
    uint64_t l = Load64(buf) ^ cl, r = Load64(buf + 8) ^ cr;
    for (unsigned i = 0; i < kRounds - 1; ++i) {
      const uint64_t t = r;
      r = Round(s.k[i], r, i) ^ l;
      l = t;
    }
    l ^= Round(s.k[7], r, 7);
    Store64(buf, l);
    Store64(buf + 8, r);
    cl = l;
    cr = r;
  }
  Store64(g_chain.data(), cl);
  Store64(g_chain.data() + 8, cr);
}

void DecryptBlocks(const uint8_t* round_keys, uint8_t* buf, std::size_t blocks) {
  const Schedule s(round_keys);
  uint64_t cl = Load64(g_chain.data()), cr = Load64(g_chain.data() + 8);
  for (std::size_t b = 0; b < blocks; ++b, buf += kBlockBytes) {
    const uint64_t in_l = Load64(buf), in_r = Load64(buf + 8);
    uint64_t l = in_l, r = in_r;
    for (unsigned i = 0; i < kRounds - 1; ++i) {
      const unsigned a = kRounds - 1 - i;
      const uint64_t t = r;
      r = Round(s.k[a], r, a) ^ l;
      l = t;
    }
    l ^= Round(s.k[0], r, 0);
    Store64(buf, l ^ cl);
    Store64(buf + 8, r ^ cr);
    cl = in_l;
    cr = in_r;
  }
  Store64(g_chain.data(), cl);
  Store64(g_chain.data() + 8, cr);
}

void ExpandKey(uint8_t* area, const uint8_t* material) {
  uint64_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = Load64(material + 8 * i);
  uint64_t w = Load64(area) ^ v[0];
  const uint64_t second = Load64(area + 8);
  uint32_t c = static_cast<uint32_t>(second), d = static_cast<uint32_t>(second >> 32);
  for (unsigned i = 0; i < kRounds; ++i) {
    const uint64_t k = RoundFunction(w, Halves(c, d), i);
    Store64(area + 8 * i, k);
    if (i + 1 == kRounds) break;
    const uint64_t mixed = k ^ w;
    w = v[i + 1] ^ Halves(d, c);
    c = static_cast<uint32_t>(mixed);
    d = static_cast<uint32_t>(mixed >> 32);
  }
  platform::SecureZero(v, sizeof v);
  platform::SecureZero(&w, sizeof w);
}

int PasswordDigest(const uint8_t* data, std::size_t n, uint8_t* out) {
  if (!data || !out) return 0;
  uint8_t key[kRoundKeyBytes] = {};
  std::memcpy(key, data, n < kRoundKeyBytes ? n : kRoundKeyBytes);
  std::memcpy(g_chain.data(), key, kBlockBytes);
  std::size_t pos = 0;
  while (n - pos > kBlockBytes) {
    std::memcpy(out, data + pos, kBlockBytes);
    EncryptBlocks(key, out, 1);
    std::memcpy(key, out, kBlockBytes);
    pos += kBlockBytes;
  }
  std::memset(out, 0, kBlockBytes);
  std::memcpy(out, data + pos, n - pos);
  EncryptBlocks(key, out, 1);
  platform::SecureZero(key, sizeof key);
  return 1;
}

int DerivePasswordKey(const char* password, uint8_t* out) {
  if (!password || !out) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(password);
  const std::size_t n = std::strlen(password);
  PasswordDigest(p, n, out);
  uint8_t fold[kRoundKeyBytes] = {};
  for (std::size_t i = 0; i < n; ++i) fold[i % kRoundKeyBytes] ^= p[i];
  ExpandKey(out, fold);
  platform::SecureZero(fold, sizeof fold);
  return 1;
}

int DeriveCurveKey(const char* password, uint8_t* out) {
  if (!DerivePasswordKey(password, out)) return 0;
  uint8_t scalar[kScalarBytes];
  std::memcpy(scalar, out, kScalarBytes);
  scalar[kScalarBytes - 1] &= 0x03;
  PrepareScalar(scalar);
  uint8_t point[kPointBytes];
  PointToBytes(ScalarMultiply(BasePoint(), scalar), point);
  for (std::size_t i = 0; i < kPointBytes; ++i) out[i] ^= point[i];
  platform::SecureZero(scalar, sizeof scalar);
  platform::SecureZero(point, sizeof point);
  return 1;
}

uint8_t HeaderFillByte() {
  const int64_t v = platform::SettingInt("kv-header-fill", kHeaderFillDefault);
  return (v >= 0 && v <= 0xFF) ? static_cast<uint8_t>(v) : kHeaderFillDefault;
}

void HeaderKey(uint8_t* out) { std::memset(out, HeaderFillByte(), kRoundKeyBytes); }

}  // namespace zk::kv
