// The protected-file random generator: timing jitter of a tick counter loaded into a 136-bit
// register (A: 8 bits, L and M: 64 bits each), mixed with bytes from the OS generator, and
// each 8-byte output block whitened with RoundFunction. Not thread-safe: register A is
// process-wide and keeps its bits between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::kv {

// The jitter tick: the monotonic clock in units of this many nanoseconds. Each call waits for
// kJitterRounds tick changes, about 134 x 50 us = 6.7 ms.
inline constexpr uint64_t kJitterTickNanos = 50000;
inline constexpr int kJitterRounds = 134;

// Writes 16 * a bytes (2a blocks of 8) to out. Returns false, with out cleared, when the OS
// random generator fails; the output must not be used then.
bool GatherRandom(uint8_t* out, std::size_t a);

// Tests only (the cross-build comparison of protected files): a source that GatherRandom
// takes its 16 * a bytes from instead, or null for the generator again. No export reaches
// it; a program must link the engine itself to set one.
using RandomSourceForTesting = bool (*)(uint8_t* out, std::size_t n);
void SetRandomSourceForTesting(RandomSourceForTesting source);

// The generator's register once loaded, exposed for tests of the output stage.
struct RandomRegister {
  uint8_t a;
  uint64_t l, m;
};

// One clock of the register: fM = M56 ^ A5, fL = M63, fA = L63, then A, L and M shift left
// by one bit with fA, fL and fM entering their lowest bits.
void ClockRegister(RandomRegister& r);

// The output stage: for each of `blocks` blocks, clock the register n times, write
// RoundFunction(L, M, 0) as 8 LE bytes, then n = (low 32 bits of M + A + n) mod 4096.
void EmitRandomBlocks(RandomRegister& r, unsigned n, uint8_t* out, std::size_t blocks);

}  // namespace zk::kv
