#include "protected/kv_cipher.h"

#include <cstring>
#include <utility>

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

// The substitution tables widened to 64 bits, table j already shifted to byte j, so that a
// round is eight loads ORed together (16 KiB, kept in L1 by the block loops).
struct WideTables {
  uint64_t t[8][256];
};
constexpr WideTables MakeWideTables() {
  WideTables w{};
  for (unsigned j = 0; j < 8; ++j)
    for (unsigned b = 0; b < 256; ++b) w.t[j][b] = uint64_t{kSubstitutionTables[j][b]} << (8 * j);
  return w;
}
alignas(64) constexpr WideTables kWide = MakeWideTables();

// The round function, inlined into the block loops. z_j = y_((j + p) mod 8): a right
// rotation by p bytes.
template <unsigned kRotation>
inline uint64_t RoundAt(uint64_t key, uint64_t value) {
  const uint64_t t = value + key;
  const uint64_t y = kWide.t[0][t & 0xFF] | kWide.t[1][(t >> 8) & 0xFF] | kWide.t[2][(t >> 16) & 0xFF] |
                     kWide.t[3][(t >> 24) & 0xFF] | kWide.t[4][(t >> 32) & 0xFF] |
                     kWide.t[5][(t >> 40) & 0xFF] | kWide.t[6][(t >> 48) & 0xFF] | kWide.t[7][t >> 56];
  if constexpr (kRotation % 8 == 0) {
    return y;
  } else {
    return (y >> (8 * (kRotation % 8))) | (y << (64 - 8 * (kRotation % 8)));
  }
}

inline uint64_t Round(uint64_t key, uint64_t value, unsigned rotation) {
  switch (rotation & 7) {
    case 0:
      return RoundAt<0>(key, value);
    case 1:
      return RoundAt<1>(key, value);
    case 2:
      return RoundAt<2>(key, value);
    case 3:
      return RoundAt<3>(key, value);
    case 4:
      return RoundAt<4>(key, value);
    case 5:
      return RoundAt<5>(key, value);
    case 6:
      return RoundAt<6>(key, value);
    default:
      return RoundAt<7>(key, value);
  }
}

// other ^ Round(key, value, p), with other rotated up front (off the chain's path) so that
// it joins the XOR of the eight table entries and only one rotation follows the loads.
template <unsigned kRotation>
inline uint64_t Mix(uint64_t key, uint64_t value, uint64_t other) {
  constexpr unsigned s = 8 * (kRotation % 8);
  const uint64_t t = value + key;
  const uint64_t pre = s == 0 ? other : (other << s) | (other >> (64 - s));
  const uint64_t y = ((kWide.t[0][t & 0xFF] ^ kWide.t[1][(t >> 8) & 0xFF]) ^
                      (kWide.t[2][(t >> 16) & 0xFF] ^ kWide.t[3][(t >> 24) & 0xFF])) ^
                     ((kWide.t[4][(t >> 32) & 0xFF] ^ kWide.t[5][(t >> 40) & 0xFF]) ^
                      (kWide.t[6][(t >> 48) & 0xFF] ^ (kWide.t[7][t >> 56] ^ pre)));
  if constexpr (s == 0) {
    return y;
  } else {
    return (y >> s) | (y << (64 - s));
  }
}

// One block forwards: each round updates the half the last one did not (no swaps in the
// registers); the halves stand exchanged after the eight, so they are swapped back once.
inline void EncryptBlock(const uint64_t* k, uint64_t& l, uint64_t& r) {
  l = Mix<0>(k[0], r, l);
  r = Mix<1>(k[1], l, r);
  l = Mix<2>(k[2], r, l);
  r = Mix<3>(k[3], l, r);
  l = Mix<4>(k[4], r, l);
  r = Mix<5>(k[5], l, r);
  l = Mix<6>(k[6], r, l);
  r = Mix<7>(k[7], l, r);
  std::swap(l, r);
}

// One block backwards, the inverse of EncryptBlock.
inline void DecryptBlock(const uint64_t* k, uint64_t& l, uint64_t& r) {
  std::swap(l, r);
  r ^= RoundAt<7>(k[7], l);
  l ^= RoundAt<6>(k[6], r);
  r ^= RoundAt<5>(k[5], l);
  l ^= RoundAt<4>(k[4], r);
  r ^= RoundAt<3>(k[3], l);
  l ^= RoundAt<2>(k[2], r);
  r ^= RoundAt<1>(k[1], l);
  l ^= RoundAt<0>(k[0], r);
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
  // The chain makes every block wait for the one before: one block at a time, in registers.
  for (std::size_t b = 0; b < blocks; ++b, buf += kBlockBytes) {
    cl ^= Load64(buf);
    cr ^= Load64(buf + 8);
    EncryptBlock(s.k, cl, cr);
    Store64(buf, cl);
    Store64(buf + 8, cr);
  }
  Store64(g_chain.data(), cl);
  Store64(g_chain.data() + 8, cr);
}

void DecryptBlocks(const uint8_t* round_keys, uint8_t* buf, std::size_t blocks) {
  const Schedule s(round_keys);
  uint64_t cl = Load64(g_chain.data()), cr = Load64(g_chain.data() + 8);
  // Each block decrypts from ciphertext alone, so four run side by side for the CPU to
  // overlap their table loads; the chain only enters through the XOR afterwards.
  constexpr std::size_t kLanes = 4;
  std::size_t b = 0;
  for (; b + kLanes <= blocks; b += kLanes, buf += kLanes * kBlockBytes) {
    uint64_t l[kLanes], r[kLanes], in_l[kLanes], in_r[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) {
      in_l[j] = l[j] = Load64(buf + j * kBlockBytes);
      in_r[j] = r[j] = Load64(buf + j * kBlockBytes + 8);
    }
    for (std::size_t j = 0; j < kLanes; ++j) DecryptBlock(s.k, l[j], r[j]);
    Store64(buf, l[0] ^ cl);
    Store64(buf + 8, r[0] ^ cr);
    for (std::size_t j = 1; j < kLanes; ++j) {
      Store64(buf + j * kBlockBytes, l[j] ^ in_l[j - 1]);
      Store64(buf + j * kBlockBytes + 8, r[j] ^ in_r[j - 1]);
    }
    cl = in_l[kLanes - 1];
    cr = in_r[kLanes - 1];
  }
  for (; b < blocks; ++b, buf += kBlockBytes) {
    const uint64_t in_l = Load64(buf), in_r = Load64(buf + 8);
    uint64_t l = in_l, r = in_r;
    DecryptBlock(s.k, l, r);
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
