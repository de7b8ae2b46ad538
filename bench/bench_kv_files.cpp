// Protected files: KvEncrypt and KvDecrypt of one 256 MiB file (random bytes, so packing has
// nothing to gain), plain and packed, beside the chunked container writer on the same file,
// with MiB/s of source data. The file lives under the
// current folder (never the temporary-files folder, which ExistFile reports as missing).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zark/zark.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSize = 256u << 20;

const fs::path& Work() {
  static const fs::path dir = [] {
    fs::path d = fs::current_path() / "bench-kv-files";
    fs::create_directories(d);
    std::ofstream f(d / "source.bin", std::ios::binary);
    std::mt19937_64 gen(1);
    std::vector<uint64_t> block(1 << 17);
    for (std::size_t done = 0; done < kSize; done += block.size() * 8) {
      for (auto& w : block) w = gen();
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    return d;
  }();
  return dir;
}

void BM_KvEncrypt(benchmark::State& state) {
  const fs::path& d = Work();
  const int32_t flags = static_cast<int32_t>(state.range(0));
  const std::u16string src = (d / "source.bin").u16string(), base = d.u16string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(d / "source_bin.zf4");
    state.ResumeTiming();
    if (KvEncrypt(src.c_str(), "bench", -2, flags, 0, 0, 0, 1, base.c_str()) != 1)
      state.SkipWithError("KvEncrypt");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_KvEncrypt)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("packed")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_KvDecrypt(benchmark::State& state) {
  const fs::path& d = Work();
  const int32_t flags = static_cast<int32_t>(state.range(0));
  fs::remove(d / "source_bin.zf4");
  KvEncrypt((d / "source.bin").u16string().c_str(), "bench", -2, flags, 0, 0, 0, 1, d.u16string().c_str());
  fs::create_directories(d / "out");
  const std::u16string file = (d / "source_bin.zf4").u16string(), dest = (d / "out").u16string() + u"/";
  for (auto _ : state)
    if (KvDecrypt(file.c_str(), "bench", 0, 1, dest.c_str(), 1) != 1) state.SkipWithError("KvDecrypt");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_KvDecrypt)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("packed")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The chunked container writer on the same file, for comparison (no value service needed:
// the job's lists are simply not stored).
void BM_ChunkedContainer(benchmark::State& state) {
  const fs::path& d = Work();
  const std::u16string src = (d / "source.bin").u16string();
  const char16_t* items[] = {src.c_str()};
  const ZkStringList list{1, items};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(d / "source_bin.zf4");
    state.ResumeTiming();
    if (cfEncryptProcess(&list, "bench", 0, 0, 0, 21 << 24, 0, nullptr) != 0)
      state.SkipWithError("cfEncryptProcess");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_ChunkedContainer)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
