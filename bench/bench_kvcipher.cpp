// Protected-file cipher family: curve key derivation, field products, Feistel throughput in
// 40960-byte chunks, and the random generator's wait.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "protected/curve.h"
#include "protected/field.h"
#include "protected/kv_cipher.h"
#include "protected/kv_random.h"

namespace {

// Each product feeds the next, so the figure is the latency of dependent multiplications, and the
// compiler can't move the work out of the loop.
void BM_FieldMultiply(benchmark::State& state) {
  zk::kv::FieldElement a = zk::kv::BasePoint().x, b = zk::kv::BasePoint().y;
  for (auto _ : state) {
    a = zk::kv::FieldMultiply(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FieldMultiply);

void BM_FieldInvert(benchmark::State& state) {
  // Inverting the previous result keeps the passes dependent on each other; the value swings
  // between x and its inverse.
  zk::kv::FieldElement a = zk::kv::BasePoint().x;
  for (auto _ : state) {
    a = zk::kv::FieldInvert(a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FieldInvert);

void BM_DeriveCurveKey(benchmark::State& state) {
  uint8_t key[64];
  for (auto _ : state) {
    zk::kv::DeriveCurveKey("correct horse battery staple", key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveCurveKey)->Unit(benchmark::kMillisecond);

void BM_EncryptBlocks(benchmark::State& state) {
  uint8_t keys[64];
  zk::kv::DerivePasswordKey("bench", keys);
  std::vector<uint8_t> buf(40960, 0x5A);
  for (auto _ : state) {
    // The count is in 16-byte blocks: 40960 / 16 = 2560. The buffer is changed in place, so each
    // pass encrypts the output of the one before, and ClobberMemory makes the compiler treat those
    // writes as used.
    zk::kv::EncryptBlocks(keys, buf.data(), buf.size() / 16);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_EncryptBlocks);

void BM_DecryptBlocks(benchmark::State& state) {
  uint8_t keys[64];
  zk::kv::DerivePasswordKey("bench", keys);
  // The buffer starts as a plain fill, not as ciphertext, since the result isn't checked.
  std::vector<uint8_t> buf(40960, 0x5A);
  for (auto _ : state) {
    zk::kv::DecryptBlocks(keys, buf.data(), buf.size() / 16);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_DecryptBlocks);

void BM_GatherRandom(benchmark::State& state) {
  uint8_t out[16];
  for (auto _ : state) {
    // A failure is reported as an error, so it can't pass for a fast result.
    if (!zk::kv::GatherRandom(out, 1)) state.SkipWithError("OS random generator failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GatherRandom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
