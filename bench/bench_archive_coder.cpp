// Archive coder speed and size. Reads the corpus named by ZK_BENCH_CORPUS (see
// archive_coder_vs_gzip.sh), or builds an 8 MiB text-like corpus when it is unset. Prints the
// compressed sizes of the coder and of zlib's deflate at level 6 (gzip -6 without its 18 bytes
// of header and trailer; ZK_BENCH_GZIP_SIZE gives the measured gzip file size instead) before
// the timings.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "protected/archive_coder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The generator has a fixed seed, so each run builds the same bytes and sizes can be compared
// between runs. The loop tests the length before adding a word, so the text ends just past 8 MiB,
// on a whole word and its separator.
Bytes SyntheticCorpus() {
  static const char* const kWords[] = {
      "the",    "of",     "and",  "a",       "to",       "in",      "is",     "you",     "that",
      "it",     "he",     "was",  "for",     "on",       "are",     "as",     "with",    "his",
      "they",   "I",      "at",   "be",      "this",     "have",    "from",   "or",      "one",
      "had",    "by",     "word", "license", "software", "program", "source", "code",    "file",
      "return", "struct", "int",  "const",   "char",     "void",    "static", "unsigned"};
  std::mt19937 gen(7);
  std::string s;
  while (s.size() < (8u << 20)) {
    s += kWords[gen() % (sizeof(kWords) / sizeof(kWords[0]))];
    s += gen() % 12 == 0 ? ";\n" : " ";
  }
  return Bytes(s.begin(), s.end());
}

const Bytes& Corpus() {
  // Built on the first call and kept until exit, so the references handed out stay valid and the
  // benchmarks don't pay for loading again.
  static const Bytes corpus = [] {
    if (const char* path = std::getenv("ZK_BENCH_CORPUS")) {
      std::ifstream in(path, std::ios::binary);
      Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A file that can't be opened and one that is empty both leave b empty, and both fall back
      // to the synthetic text with the message below.
      if (!b.empty()) return b;
      std::fprintf(stderr, "cannot read %s; using the synthetic corpus\n", path);
    }
    return SyntheticCorpus();
  }();
  return corpus;
}

const Bytes& Packed() {
  // Packs the corpus once on a single thread. The result is the decompressor's input and also the
  // reference that BM_ArchiveCompress compares its output with for other thread counts. A failure
  // aborts because there is no benchmark state here to report it through.
  static const Bytes packed = [] {
    Bytes out;
    if (zk::protect::CompressArchiveBuffer(Corpus(), &out, {}, 1) != zk::protect::kArchiveOk) std::abort();
    return out;
  }();
  return packed;
}

uint64_t ZlibSize(const Bytes& in, int level) {
  z_stream z{};
  // The negative window size asks for raw deflate with a 32 KiB window and no zlib header or
  // checksum, which is why PrintSizes adds gzip's own 18 bytes afterwards.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size for these settings, so one Z_FINISH call can take the
  // whole input without a loop.
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const uint64_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

void PrintSizes() {
  const double in = static_cast<double>(Corpus().size());
  const double ours = static_cast<double>(Packed().size());
  double gzip = static_cast<double>(ZlibSize(Corpus(), 6) + 18);
  const char* gzip_source = "zlib level 6 + 18";
  // A measured size replaces the computed one, and gzip_source changes with it so that the printed
  // line tells which of the two was used.
  if (const char* measured = std::getenv("ZK_BENCH_GZIP_SIZE")) {
    gzip = std::strtod(measured, nullptr);
    gzip_source = "gzip -6 file";
  }
  std::printf("corpus        %12.0f bytes\n", in);
  std::printf("archive coder %12.0f bytes  %6.2f%% of input\n", ours, 100 * ours / in);
  std::printf("gzip -6       %12.0f bytes  %6.2f%% of input  (%s)\n", gzip, 100 * gzip / in, gzip_source);
  std::printf("coder / gzip  %12.3f\n\n", ours / gzip);
  // Flushed so that the sizes come out ahead of the benchmark table even when stdout is a pipe or
  // file and therefore fully buffered.
  std::fflush(stdout);
}

// Argument: threads (0: the engine's setting, all usable processors unless ZARK_THREADS says).
void BM_ArchiveCompress(benchmark::State& state) {
  const Bytes& in = Corpus();
  const auto threads = static_cast<unsigned>(state.range(0));
  Bytes out;
  for (auto _ : state) {
    if (zk::protect::CompressArchiveBuffer(in, &out, {}, threads) != zk::protect::kArchiveOk)
      state.SkipWithError("compress failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Compared after the loop, outside the timing, so it covers the output of the last iteration.
  // Packed() was made with one thread, so the 2-thread and default runs must give byte-identical
  // streams to pass.
  if (out != Packed()) state.SkipWithError("the stream depends on the thread count");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["out_bytes"] = static_cast<double>(out.size());
}
// Real time is needed here: by default the library counts the CPU time of the calling thread,
// which would leave out the work of other threads.
BENCHMARK(BM_ArchiveCompress)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ArchiveDecompress(benchmark::State& state) {
  const Bytes& packed = Packed();
  const Bytes& in = Corpus();
  Bytes out;
  // Room for the full output is set aside before the timing starts.
  out.reserve(in.size());
  for (auto _ : state) {
    if (zk::protect::DecompressArchiveBuffer(packed, in.size(), &out) != zk::protect::kArchiveOk)
      state.SkipWithError("decompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != in) state.SkipWithError("round trip differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ArchiveDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib level 6 in the same process, for a like-for-like comparison without file I/O.
void BM_ZlibDeflate6(benchmark::State& state) {
  const Bytes& in = Corpus();
  // Each pass includes zlib's setup and teardown and the allocation of the output buffer, since
  // ZlibSize does all of it.
  for (auto _ : state) benchmark::DoNotOptimize(ZlibSize(in, 6));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ZlibDeflate6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Runs before the benchmarks, which also fills the Corpus and Packed statics, so neither loading
  // nor the reference packing falls into a timed run. Bad arguments have already ended the program
  // by then.
  PrintSizes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
