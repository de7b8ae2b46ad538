// Adler-32 with AVX2: 32 bytes a step, sums kept in vector lanes and reduced modulo 65521
// once per run of at most kRun bytes (short enough that no lane overflows).
#include "cipher/adler32.h"

#include <cpuid.h>
#include <immintrin.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace zk::cipher {
namespace {

constexpr uint32_t kBase = 65521;
constexpr std::size_t kRun = 5536;  // multiple of 32, at most zlib's NMAX (5552)

uint32_t ZlibAdler(uint32_t adler, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const uInt take = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    adler = static_cast<uint32_t>(adler32(adler, data, take));
    data += take;
    n -= take;
  }
  return adler;
}

__attribute__((target("avx2"))) uint64_t Sum32(__m256i v) {
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  uint64_t s = 0;
  for (uint32_t x : lanes) s += x;
  return s;
}

__attribute__((target("avx2"))) uint32_t Avx2Adler(uint32_t adler, const uint8_t* p, std::size_t n) {
  uint64_t s1 = adler & 0xffff, s2 = adler >> 16;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (n >= 32) {
    const std::size_t blocks = std::min(n, kRun) / 32;
    n -= blocks * 32;
    // vs1: byte sums; vprev: the byte sums before each block (each counts 32 times in s2);
    // vs2: the weighted sums within blocks.
    __m256i vs1 = zero, vprev = zero, vs2 = zero;
    for (std::size_t b = 0; b < blocks; ++b) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      p += 32;
      vprev = _mm256_add_epi32(vprev, vs1);
      vs1 = _mm256_add_epi32(vs1, _mm256_sad_epu8(bytes, zero));
      vs2 = _mm256_add_epi32(vs2, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
    }
    s2 += 32 * blocks * s1 + 32 * Sum32(vprev) + Sum32(vs2);
    s1 += Sum32(vs1);
    s1 %= kBase;
    s2 %= kBase;
  }
  while (n--) {
    s1 += *p++;
    s2 += s1;
  }
  s1 %= kBase;
  s2 %= kBase;
  return static_cast<uint32_t>((s2 << 16) | s1);
}

bool CpuHasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6) != 0x6) return false;  // the OS saves XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_AVX2) != 0;
}

std::atomic<bool> g_forcePortable{false};

}  // namespace

uint32_t Adler32(uint32_t adler, const uint8_t* data, std::size_t n) {
  static const bool avx2 = CpuHasAvx2();
  if (!data || n == 0) return adler;
  if (avx2 && !g_forcePortable.load(std::memory_order_relaxed)) return Avx2Adler(adler, data, n);
  return ZlibAdler(adler, data, n);
}

void ForcePortableAdler32(bool force) { g_forcePortable.store(force, std::memory_order_relaxed); }

}  // namespace zk::cipher
