#include "protected/kv_random.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/secure_memory.h"
#include "protected/kv_cipher.h"
#include "protected/kv_constants.h"

namespace zk::kv {
namespace {

uint8_t g_register_a = 0;  // keeps its bits between calls
RandomSourceForTesting g_test_source = nullptr;

inline uint64_t Tick() { return platform::MonotonicNanos() / kJitterTickNanos; }

inline uint32_t Rotl1(uint32_t x) { return (x << 1) | (x >> 31); }

using le::Load64;

}  // namespace

void ClockRegister(RandomRegister& r) {
  const uint64_t f_m = ((r.m >> 56) ^ (r.a >> 5)) & 1;
  const uint64_t f_l = r.m >> 63;
  const uint8_t f_a = static_cast<uint8_t>(r.l >> 63);
  r.a = static_cast<uint8_t>((r.a << 1) | f_a);
  r.l = (r.l << 1) | f_l;
  r.m = (r.m << 1) | f_m;
}

void EmitRandomBlocks(RandomRegister& r, unsigned n, uint8_t* out, std::size_t blocks) {
  for (std::size_t b = 0; b < blocks; ++b, out += 8) {
    for (unsigned i = 0; i < n; ++i) ClockRegister(r);
    const uint64_t v = RoundFunction(r.l, r.m, 0);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    n = (static_cast<uint32_t>(r.m) + r.a + n) % 4096;
  }
}

void SetRandomSourceForTesting(RandomSourceForTesting source) { g_test_source = source; }

bool GatherRandom(uint8_t* out, std::size_t a) {
  if (g_test_source) return g_test_source(out, 16 * a);
  // X1 ... X4 start from the OS generator, and 17 more OS bytes are XORed into the loaded
  // register, so the output stays unpredictable however coarse or steady the clock is.
  uint8_t os[16 + 17];
  if (!platform::OsRandom(os, sizeof os)) {
    std::memset(out, 0, 16 * a);
    return false;
  }
  uint32_t x[5];
  const platform::UnixTime now = platform::UnixTimeNow();
  x[0] = static_cast<uint32_t>(now.nanoseconds / 10000000 + 100 * static_cast<uint64_t>(now.seconds)) +
         kRandomSeedConstant;
  std::memcpy(&x[1], os, 16);

  // Jitter: one bit per tick change, the parity of the spins it took; an odd count also
  // stirs the words, rotating each into the next as many times as the count's low byte.
  uint8_t jitter[kJitterRounds];
  uint64_t last = Tick();
  uint32_t spins = 0;
  for (int j = 0; j < kJitterRounds; ++j) {
    uint8_t toggle = 0;
    spins = 0;
    uint64_t now_tick;
    do {
      toggle ^= 1;
      ++spins;
      now_tick = Tick();
    } while (now_tick == last);
    last = Tick();
    jitter[j] = toggle;
    if (toggle) {
      for (uint32_t i = 0; i < spins % 256; ++i) x[(i + 1) % 5] = Rotl1(x[i % 5]);
    }
  }

  RandomRegister r{g_register_a, 0, 0};
  for (int k = 0; k < 6; ++k) r.a = static_cast<uint8_t>((r.a << 1) | jitter[k]);
  for (int k = 6; k < 70; ++k) r.l = (r.l << 1) | jitter[k];
  for (int k = 70; k < kJitterRounds; ++k) r.m = (r.m << 1) | jitter[k];

  uint8_t stir[20];
  for (int i = 0; i < 20; ++i) stir[i] = static_cast<uint8_t>(x[i / 4] >> (8 * (i % 4)));
  r.a ^= stir[0];
  r.l ^= Load64(stir + 1);
  r.m ^= Load64(stir + 9);
  r.a ^= os[16];
  r.l ^= Load64(os + 17);
  r.m ^= Load64(os + 25);

  EmitRandomBlocks(r, spins % 4096, out, 2 * a);
  g_register_a = r.a;

  platform::SecureZero(os, sizeof os);
  platform::SecureZero(x, sizeof x);
  platform::SecureZero(stir, sizeof stir);
  platform::SecureZero(jitter, sizeof jitter);
  platform::SecureZero(&r, sizeof r);
  return true;
}

}  // namespace zk::kv
