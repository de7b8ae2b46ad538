// AES-NI implementation: eight blocks in flight, then four, then one at a time. Compiled
// with a function-level target so the rest of the build needs no -maes; only called after
// the processor has been checked.
#include <cpuid.h>
#include <immintrin.h>

#include "cipher/aes.h"

namespace zk::cipher {
namespace {

#define ZK_AESNI __attribute__((target("aes,sse4.1")))

ZK_AESNI inline void LoadKeys(const uint8_t* rk, int rounds, __m128i* k) {
  for (int r = 0; r <= rounds; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
}

template <int N>
ZK_AESNI inline void EncryptN(const __m128i* k, int rounds, const uint8_t* in, uint8_t* out) {
  __m128i b[N];
  for (int i = 0; i < N; ++i) b[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k[0]);
  for (int r = 1; r < rounds; ++r)
    for (int i = 0; i < N; ++i) b[i] = _mm_aesenc_si128(b[i], k[r]);
  for (int i = 0; i < N; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesenclast_si128(b[i], k[rounds]));
}

template <int N>
ZK_AESNI inline void DecryptN(const __m128i* k, int rounds, const uint8_t* in, uint8_t* out) {
  __m128i b[N];
  for (int i = 0; i < N; ++i) b[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k[0]);
  for (int r = 1; r < rounds; ++r)
    for (int i = 0; i < N; ++i) b[i] = _mm_aesdec_si128(b[i], k[r]);
  for (int i = 0; i < N; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesdeclast_si128(b[i], k[rounds]));
}

ZK_AESNI void EncryptBlocks(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, std::size_t blocks) {
  __m128i k[kMaxRoundKeys];
  LoadKeys(rk, rounds, k);
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) EncryptN<8>(k, rounds, in + 16 * i, out + 16 * i);
  if (i + 4 <= blocks) {
    EncryptN<4>(k, rounds, in + 16 * i, out + 16 * i);
    i += 4;
  }
  for (; i < blocks; ++i) EncryptN<1>(k, rounds, in + 16 * i, out + 16 * i);
}

ZK_AESNI void DecryptBlocks(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, std::size_t blocks) {
  __m128i k[kMaxRoundKeys];
  LoadKeys(rk, rounds, k);
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) DecryptN<8>(k, rounds, in + 16 * i, out + 16 * i);
  if (i + 4 <= blocks) {
    DecryptN<4>(k, rounds, in + 16 * i, out + 16 * i);
    i += 4;
  }
  for (; i < blocks; ++i) DecryptN<1>(k, rounds, in + 16 * i, out + 16 * i);
}

#undef ZK_AESNI

const AesBackend kAesNi{"aes-ni", EncryptBlocks, DecryptBlocks};

bool CpuHasAesNi() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_AES) && (ecx & bit_SSE4_1);
}

}  // namespace

const AesBackend* AesNiBackend() {
  static const bool has = CpuHasAesNi();
  return has ? &kAesNi : nullptr;
}

}  // namespace zk::cipher
