// AES-NI implementation: eight blocks in flight, then four, then one at a time. Compiled
// with a function-level target so the rest of the build needs no -maes; only called after
// the processor has been checked.
#include <cpuid.h>
#include <immintrin.h>

#include "cipher/aes.h"

namespace zk::cipher {
namespace {

// Runs AES blocks on the processor's own round instructions, several at a time so that their
// latencies overlap. AesNiBackend hands out the function table only if the processor check passes;
// calls then go through Dispatch, which turns the round count into a template argument, and
// Blocks, which aligns the keys and splits the work into groups. Both directions share this path
// and differ only in the innermost kernel. The target attribute must cover every function that
// uses the intrinsics, and its feature list must match what CpuHasAesNi tests.
#define ZK_AESNI __attribute__((target("aes,sse4.1")))

// R rounds, N blocks in flight; the round keys come from memory as instruction operands.
template <int R, int N>
ZK_AESNI inline void EncryptN(const __m128i* k, const uint8_t* in, uint8_t* out) {
  __m128i b[N];
#pragma GCC unroll 8
  // All N blocks are loaded before any is stored, so a group can be processed in place.
  for (int i = 0; i < N; ++i)
    b[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < R; ++r) {
    // An aligned load, which faults on an unaligned address; Blocks provides the aligned copy.
    const __m128i key = _mm_load_si128(k + r);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) b[i] = _mm_aesenc_si128(b[i], key);
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesenclast_si128(b[i], k[R]));
}

template <int R, int N>
ZK_AESNI inline void DecryptN(const __m128i* k, const uint8_t* in, uint8_t* out) {
  __m128i b[N];
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i)
    b[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < R; ++r) {
    const __m128i key = _mm_load_si128(k + r);
#pragma GCC unroll 8
    // The instruction applies InvMixColumns before it adds the key, so k must hold equivalent
    // inverse cipher keys, as InverseRoundKeys makes them.
    for (int i = 0; i < N; ++i) b[i] = _mm_aesdec_si128(b[i], key);
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesdeclast_si128(b[i], k[R]));
}

template <int R, bool Encrypt>
ZK_AESNI void Blocks(const uint8_t* rk, const uint8_t* in, uint8_t* out, std::size_t blocks) {
  // Round keys in a context or key record have no guaranteed alignment, so they are copied here
  // with unaligned loads.
  alignas(16) __m128i k[R + 1];
  for (int r = 0; r <= R; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    if constexpr (Encrypt)
      EncryptN<R, 8>(k, in + 16 * i, out + 16 * i);
    else
      DecryptN<R, 8>(k, in + 16 * i, out + 16 * i);
  }
  // At most 7 blocks remain, so one group of four is enough: 13 blocks run as 8, then 4, then 1.
  if (i + 4 <= blocks) {
    if constexpr (Encrypt)
      EncryptN<R, 4>(k, in + 16 * i, out + 16 * i);
    else
      DecryptN<R, 4>(k, in + 16 * i, out + 16 * i);
    i += 4;
  }
  for (; i < blocks; ++i) {
    if constexpr (Encrypt)
      EncryptN<R, 1>(k, in + 16 * i, out + 16 * i);
    else
      DecryptN<R, 1>(k, in + 16 * i, out + 16 * i);
  }
  // The expanded keys on the stack are key material.
  volatile __m128i* wipe = k;
  // Writing through a volatile pointer keeps the compiler from dropping these stores to an array
  // that is about to go out of scope.
  for (int r = 0; r <= R; ++r) wipe[r] = _mm_setzero_si128();
}

template <bool Encrypt>
ZK_AESNI void Dispatch(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, std::size_t blocks) {
  switch (rounds) {
    case 10:
      Blocks<10, Encrypt>(rk, in, out, blocks);
      break;
    case 12:
      Blocks<12, Encrypt>(rk, in, out, blocks);
      break;
    // Every count other than 10 or 12 runs as 14 and reads 15 round keys, so callers validate the
    // count first.
    default:
      Blocks<14, Encrypt>(rk, in, out, blocks);
      break;
  }
}

ZK_AESNI void EncryptBlocks(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out,
                            std::size_t blocks) {
  Dispatch<true>(rk, rounds, in, out, blocks);
}

ZK_AESNI void DecryptBlocks(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out,
                            std::size_t blocks) {
  Dispatch<false>(rk, rounds, in, out, blocks);
}

#undef ZK_AESNI

const AesBackend kAesNi{"aes-ni", EncryptBlocks, DecryptBlocks};

bool CpuHasAesNi() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Returns 0 when the processor does not offer leaf 1, in which case the feature bits would be
  // meaningless.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_AES) && (ecx & bit_SSE4_1);
}

}  // namespace

const AesBackend* AesNiBackend() {
  static const bool has = CpuHasAesNi();
  return has ? &kAesNi : nullptr;
}

}  // namespace zk::cipher
