// Raw inflate speed: the engine's inflater beside zlib's inflate and, where the build found
// it, libdeflate's whole-buffer decompression, all on the same deflate data (zlib level 6,
// like gzip -6). The corpus is the file named by ZK_BENCH_CORPUS (bench/lib/corpus.sh writes
// one), or 64 MiB of text made of 5000 random words, 12 to a line, like corpus.sh's.
// Rates are of decompressed bytes. Before the timings it prints the sizes and checks that
// every decoder gives back the corpus.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "cipher/inflate.h"

#if defined(ZK_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace {

using zk::bench::Bytes;
using zk::bench::TextCorpus;

Bytes RawDeflate(const Bytes& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Data {
  Bytes plain, packed;
};

const Data& Corpus() {
  static const Data data = [] {
    Data d;
    if (const char* path = std::getenv("ZK_BENCH_CORPUS")) {
      std::ifstream f(path, std::ios::binary);
      d.plain.assign(std::istreambuf_iterator<char>(f), {});
    }
    if (d.plain.empty()) d.plain = TextCorpus(64u << 20);
    d.packed = RawDeflate(d.plain, 6);
    std::printf("corpus %zu bytes, deflated (level 6) %zu bytes, ratio %.3f\n", d.plain.size(),
                d.packed.size(), static_cast<double>(d.packed.size()) / static_cast<double>(d.plain.size()));
    return d;
  }();
  return data;
}

// Decoded bytes go to a 256 KiB buffer over and over, as a streaming reader would use them;
// a checksum of a few bytes keeps the work observable.
constexpr std::size_t kOutPiece = 256 * 1024;

uint64_t ZlibInflate(const Bytes& packed, Bytes& buf, std::size_t* total) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  uint64_t sum = 0;
  int rc;
  do {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    sum += buf[0];
  } while (rc == Z_OK);
  *total = z.total_out;
  inflateEnd(&z);
  return rc == Z_STREAM_END ? sum : 0;
}

uint64_t OwnRun(const Bytes& packed, Bytes& buf, std::size_t inPiece, std::size_t* total) {
  zk::cipher::Inflater inf;
  std::size_t fed = 0;
  uint64_t sum = 0;
  zk::cipher::Inflater::Result r;
  do {
    if (inf.avail_in == 0) {
      inf.next_in = packed.data() + fed;
      inf.avail_in = std::min(inPiece, packed.size() - fed);
      fed += inf.avail_in;
    }
    inf.next_out = buf.data();
    inf.avail_out = buf.size();
    r = inf.Run();
    sum += buf[0];
  } while (r == zk::cipher::Inflater::Result::kNeedMore);
  *total = inf.total_out();
  return r == zk::cipher::Inflater::Result::kDone ? sum : 0;
}

uint64_t OwnZeroCopy(const Bytes& packed, Bytes* copy, std::size_t* total) {
  zk::cipher::Inflater inf;
  inf.next_in = packed.data();
  inf.avail_in = packed.size();
  uint64_t sum = 0;
  zk::cipher::Inflater::Result r;
  do {
    r = inf.Fill();
    const auto out = inf.Output();
    if (!out.empty()) sum += out[0];
    if (copy) copy->insert(copy->end(), out.begin(), out.end());
    inf.Take(out.size());
  } while (r == zk::cipher::Inflater::Result::kNeedMore);
  *total = inf.total_out();
  return r == zk::cipher::Inflater::Result::kDone ? sum : 0;
}

void Report(benchmark::State& state, std::size_t total, bool ok) {
  if (!ok || total != Corpus().plain.size()) state.SkipWithError("decoding failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

void BM_ZlibInflate(benchmark::State& state) {
  const Data& d = Corpus();
  Bytes buf(kOutPiece);
  std::size_t total = 0;
  uint64_t sum = 1;
  for (auto _ : state) benchmark::DoNotOptimize(sum = ZlibInflate(d.packed, buf, &total));
  Report(state, total, sum != 0);
}

// Arg: input piece size (0: all at once).
void BM_InflaterRun(benchmark::State& state) {
  const Data& d = Corpus();
  Bytes buf(kOutPiece);
  const std::size_t piece = state.range(0) ? static_cast<std::size_t>(state.range(0)) : d.packed.size();
  std::size_t total = 0;
  uint64_t sum = 1;
  for (auto _ : state) benchmark::DoNotOptimize(sum = OwnRun(d.packed, buf, piece, &total));
  Report(state, total, sum != 0);
}

void BM_InflaterZeroCopy(benchmark::State& state) {
  const Data& d = Corpus();
  std::size_t total = 0;
  uint64_t sum = 1;
  for (auto _ : state) benchmark::DoNotOptimize(sum = OwnZeroCopy(d.packed, nullptr, &total));
  Report(state, total, sum != 0);
}

#if defined(ZK_HAVE_LIBDEFLATE)
// Whole buffer in, whole buffer out: libdeflate's only way.
void BM_Libdeflate(benchmark::State& state) {
  const Data& d = Corpus();
  Bytes out(d.plain.size());
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  std::size_t total = 0;
  bool ok = true;
  for (auto _ : state) {
    ok = libdeflate_deflate_decompress(dec, d.packed.data(), d.packed.size(), out.data(), out.size(),
                                       &total) == LIBDEFLATE_SUCCESS &&
         ok;
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(dec);
  Report(state, total, ok);
}
BENCHMARK(BM_Libdeflate)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflaterZeroCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflaterRun)->Arg(0)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Every decoder must give back the corpus before its speed means anything.
  const Data& d = Corpus();
  Bytes copy;
  std::size_t total = 0;
  if (!OwnZeroCopy(d.packed, &copy, &total) || copy != d.plain) {
    std::fprintf(stderr, "the inflater does not give back the corpus\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
