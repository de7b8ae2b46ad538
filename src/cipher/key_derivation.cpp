// MaskedSha1, ChunkDigest and DeriveKey.
#include "cipher/key_derivation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cipher/cipher_results.h"
#include "platform/secure_memory.h"

namespace zk::cipher {
namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Bytes of a secret in pages kept out of core dumps, wiped when they go out of scope.
struct WipedBytes {
  std::vector<uint8_t, platform::SecureAllocator<uint8_t>> v;
  explicit WipedBytes(std::size_t n) : v(n) {}
  uint8_t* data() { return v.data(); }
};

}  // namespace

MaskedSha1::~MaskedSha1() {
  platform::SecureZero(h_, sizeof h_);
  platform::SecureZero(buffer_, sizeof buffer_);
}

void MaskedSha1::Init() {
  h_[0] = 0x67452301u;
  h_[1] = 0xEFCDAB89u;
  h_[2] = 0x98BADCFEu;
  h_[3] = 0x10325476u;
  h_[4] = 0xC3D2E1F0u;
  lengthLow_ = lengthHigh_ = 0;
  std::memset(buffer_, 0, sizeof buffer_);
}

void MaskedSha1::Compress(const uint8_t block[64]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = (uint32_t{block[4 * t]} << 24) | (uint32_t{block[4 * t + 1]} << 16) |
           (uint32_t{block[4 * t + 2]} << 8) | block[4 * t + 3];
  for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t tmp = Rol(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = tmp;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  platform::SecureZero(w, sizeof w);
}

void MaskedSha1::Update(const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const std::size_t used = lengthLow_ % 64;
    const std::size_t take = std::min<std::size_t>(64 - used, n);
    std::memcpy(buffer_ + used, data, take);
    const uint32_t before = lengthLow_;
    lengthLow_ += static_cast<uint32_t>(take);
    if (lengthLow_ < before) ++lengthHigh_;
    data += take;
    n -= take;
    if (used + take == 64) Compress(buffer_);
  }
}

void MaskedSha1::Final(uint8_t digest[kSha1Size]) {
  // Bit length, big-endian, from the byte count's two halves.
  const uint64_t bytes = (uint64_t{lengthHigh_} << 32) | lengthLow_;
  const uint64_t bits = bytes << 3;
  uint8_t pad[72] = {0x80};
  const std::size_t used = lengthLow_ % 64;
  const std::size_t padLen = (used < 56 ? 56 : 120) - used;
  for (int i = 0; i < 8; ++i) pad[padLen + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(pad, padLen + 8);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(h_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(h_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(h_[i] >> 8);
    // The one departure from SHA-1: the low byte of every word is complemented.
    digest[4 * i + 3] = static_cast<uint8_t>(~h_[i]);
  }
  Init();
}

void MaskedSha1::Digest(const uint8_t* data, std::size_t n, uint8_t digest[kSha1Size]) {
  MaskedSha1 h;
  h.Update(data, n);
  h.Final(digest);
}

int32_t ChunkDigest(const uint8_t* input, uint8_t* output, std::size_t count) {
  if (!input || !output || count == 0) return kFailed;
  uint8_t d[kSha1Size];
  for (std::size_t at = 0; at < count; at += 16) {
    const std::size_t piece = std::min<std::size_t>(16, count - at);
    MaskedSha1::Digest(input + at, piece, d);
    std::memcpy(output + at, d, piece);
  }
  platform::SecureZero(d, sizeof d);
  return kOk;
}

namespace {

int32_t DeriveKeyImpl(uint8_t* key, const PasswordSpan& password, int32_t keyLength) {
  if (!key || !password.bytes || password.count <= 0) return kFailed;
  if (keyLength < 1 || keyLength > static_cast<int32_t>(kDerivedKeySize)) return kFailed;
  const std::size_t p = static_cast<std::size_t>(password.count);
  const std::size_t l = static_cast<std::size_t>(keyLength);
  const uint8_t* pw = password.bytes;

  if (p < l) {
    // Short password: hash it again and again, each round's P bytes appended to the key.
    const std::size_t rounds = l / p + 1;
    WipedBytes t(p), next(p), o(p * rounds);
    std::memcpy(t.data(), pw, p);
    for (std::size_t r = 0; r < rounds; ++r) {
      ChunkDigest(t.data(), next.data(), p);
      std::memcpy(t.data(), next.data(), p);
      std::memcpy(o.data() + r * p, t.data(), p);
    }
    std::memcpy(key, o.data(), l);
    return kOk;
  }

  // Long password: the first 32 bytes XOR the digests of every 32-byte piece (and of the
  // short last piece) of at most 256 bytes. When keyLength < 32 a password of fewer than 32
  // bytes lands here too; its missing bytes count as zero.
  const std::size_t used = std::min(p, kMaxPasswordBytes);
  uint8_t k[kDerivedKeySize] = {};
  std::memcpy(k, pw, std::min(used, kDerivedKeySize));
  uint8_t d[kDerivedKeySize];
  for (std::size_t j = 0; j + kDerivedKeySize <= used; j += kDerivedKeySize) {
    ChunkDigest(pw + j, d, kDerivedKeySize);
    for (std::size_t i = 0; i < kDerivedKeySize; ++i) k[i] ^= d[i];
  }
  const std::size_t r = used % kDerivedKeySize;
  if (r) {
    ChunkDigest(pw + used - r, d, r);
    for (std::size_t i = 0; i < r; ++i) k[i] ^= d[i];
  }
  std::memcpy(key, k, l);
  platform::SecureZero(k, sizeof k);
  platform::SecureZero(d, sizeof d);
  return kOk;
}

}  // namespace

int32_t DeriveKey(uint8_t* key, const PasswordSpan& password, int32_t keyLength) {
  try {
    return DeriveKeyImpl(key, password, keyLength);
  } catch (const std::bad_alloc&) {
    return kFailed;  // no working memory
  }
}

}  // namespace zk::cipher
