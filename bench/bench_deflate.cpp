// Deflate speed on one thread: the engine's encoder beside zlib's level 6, both cutting the
// input into 128 KiB blocks primed with the 32 KiB before them and ended with a sync flush,
// as the stream layout's workers do. Corpora: the file named by ZK_BENCH_CORPUS when set, and
// generated ones: text of 5000 random words (like bench/lib/corpus.sh), text of 18 words
// (every string recurs: the chains fill up), a four-letter alphabet, and binary records.
// Rates are of input bytes; before the timings it prints each encoder's size and checks that
// zlib's inflater gives the corpus back from the engine's output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "bench_corpus.h"
#include "cipher/deflate.h"

namespace {

using zk::bench::Bytes;

// 32 KiB is deflate's largest match distance, so a longer dictionary would bring no further
// matches.
constexpr std::size_t kBlock = 128 * 1024, kDict = 32 * 1024, kSize = 32u << 20;

Bytes FewWords(std::size_t size) {
  static const char* const words[] = {"volume ", "entry ",  "header ", "piece ",    "the ",   "of ",
                                      "stream ", "block ",  "chunk ",  "password ", "file ",  "a ",
                                      "folder ", "record ", "name\n",  "size ",     "wipe\n", "key "};
  Bytes b;
  b.reserve(size + 16);
  uint32_t x = 5;
  while (b.size() < size) {
    x = x * 1103515245u + 12345u;
    // The index comes from the upper half of the state, as the low bits of this generator have
    // short periods.
    const std::string w = words[(x >> 16) % std::size(words)];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(size);
  return b;
}

Bytes FourLetters(std::size_t size) {
  Bytes b(size);
  uint32_t x = 11;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    // Two bits of the state choose the letter, so each output byte carries about 2 bits of
    // content: matches are short, and most of the gain has to come from the Huffman codes.
    v = static_cast<uint8_t>("ACGT"[(x >> 16) & 3]);
  }
  return b;
}

// Makes 12-byte records that mix a counter in the first three bytes, low byte first, with a few
// pseudo-random fields and constant bytes. Record 258 starts 02 01 00 00. Neighbours differ in few
// places, so the encoders meet many short matches at distances that are multiples of 12.
Bytes Records(std::size_t size) {
  Bytes b;
  b.reserve(size + 16);
  uint32_t x = 9;
  for (uint32_t i = 0; b.size() < size; ++i) {
    x = x * 1103515245u + 12345u;
    const uint8_t rec[12] = {static_cast<uint8_t>(i),
                             static_cast<uint8_t>(i >> 8),
                             static_cast<uint8_t>(i >> 16),
                             0,
                             static_cast<uint8_t>(x >> 24),
                             static_cast<uint8_t>((x >> 16) & 3),
                             0,
                             0,
                             static_cast<uint8_t>(x >> 8 & 0x3F),
                             0,
                             0xFA,
                             0xF6};
    b.insert(b.end(), rec, rec + sizeof rec);
  }
  b.resize(size);
  return b;
}

const Bytes& Corpus(const std::string& name) {
  // References to map elements stay valid when others are added, so callers may hold one corpus
  // while another is built. A name without data is stored as an empty corpus, which Run reports as
  // skipped.
  static std::map<std::string, Bytes> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Bytes b;
  if (name == "file") {
    if (const char* path = std::getenv("ZK_BENCH_CORPUS")) {
      std::ifstream f(path, std::ios::binary);
      b.assign(std::istreambuf_iterator<char>(f), {});
    }
  } else if (name == "words") {
    b = zk::bench::TextCorpus(kSize);
  } else if (name == "few_words") {
    b = FewWords(kSize);
  } else if (name == "four_letters") {
    b = FourLetters(kSize);
  } else if (name == "records") {
    b = Records(kSize);
  }
  return cache.emplace(name, std::move(b)).first->second;
}

// The whole corpus block by block; returns the deflate stream.
Bytes EngineDeflate(zk::cipher::DeflateEncoder& enc, const Bytes& in) {
  Bytes out, piece;
  // The test for at == 0 lets an empty input through once, so that it still gives a complete
  // stream with a final block.
  for (std::size_t at = 0; at < in.size() || at == 0; at += kBlock) {
    // The first block has no dictionary; later ones get the full 32 KiB, since a block is longer
    // than that. An input of 300000 bytes is cut into 131072, 131072 and 37856, and the third is
    // marked as last.
    const std::size_t n = std::min(kBlock, in.size() - at), dict = std::min(at, kDict);
    piece.clear();
    enc.Encode(in.data() + at - dict, dict, in.data() + at, n, at + n >= in.size(), piece);
    out.insert(out.end(), piece.begin(), piece.end());
    if (n == 0) break;
  }
  return out;
}

Bytes ZlibDeflate(z_stream& z, const Bytes& in) {
  // The slack beyond the input size is for flush markers and for blocks that don't shrink.
  Bytes out(in.size() + in.size() / 8 + 4096);
  std::size_t made = 0;
  for (std::size_t at = 0; at < in.size() || at == 0; at += kBlock) {
    const std::size_t n = std::min(kBlock, in.size() - at), dict = std::min(at, kDict);
    const bool last = at + n >= in.size();
    // Reset forgets the previous block but keeps zlib's memory and settings, so each block depends
    // on its dictionary alone. The dictionary has to be set after the reset and before the first
    // deflate call.
    deflateReset(&z);
    if (dict) deflateSetDictionary(&z, in.data() + at - dict, static_cast<uInt>(dict));
    z.next_in = const_cast<Bytef*>(in.data() + at);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data() + made;
    z.avail_out = static_cast<uInt>(out.size() - made);
    // A sync flush ends on a byte boundary without marking a final block, so the pieces can be
    // laid end to end as one stream. Z_FINISH on the last piece closes it.
    deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // Counts from the start of out, not of this block, and is where the next block's output
    // begins.
    made = out.size() - z.avail_out;
    if (n == 0) break;
  }
  out.resize(made);
  return out;
}

bool InflatesTo(const Bytes& stream, const Bytes& plain) {
  z_stream z{};
  inflateInit2(&z, -15);
  // The 64 spare bytes let output that is slightly too long show up as a difference in size.
  Bytes back(plain.size() + 64);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  const int rc = inflate(&z, Z_FINISH);
  back.resize(back.size() - z.avail_out);
  inflateEnd(&z);
  // Reaching the stream's end is required as well as equal bytes, so a stream without a final
  // block fails even if its content is right.
  return rc == Z_STREAM_END && back == plain;
}

void Run(benchmark::State& state, const std::string& name, bool engine) {
  const Bytes& in = Corpus(name);
  if (in.empty()) {
    state.SkipWithError("no corpus (ZK_BENCH_CORPUS not set or unreadable)");
    return;
  }
  // The encoder and the zlib stream are both set up whichever is measured, and outside the loop,
  // so the timing covers their reuse over many blocks and not their creation.
  zk::cipher::DeflateEncoder enc;
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::size_t size = 0;
  for (auto _ : state) {
    const Bytes out = engine ? EngineDeflate(enc, in) : ZlibDeflate(z, in);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  deflateEnd(&z);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
}

// Encodes each corpus once with both encoders, prints the comparison, then registers the two
// benchmarks. This also fills the corpus cache before any timing. A failed inflate check is just
// printed as NO; the benchmarks are registered all the same. The percentage is relative to zlib:
// 990 bytes against 1000 gives -1.000 %.
void Register() {
  const char* const names[] = {"file", "words", "few_words", "four_letters", "records"};
  for (const char* name : names) {
    if (std::string(name) == "file" && !std::getenv("ZK_BENCH_CORPUS")) continue;
    const Bytes& in = Corpus(name);
    zk::cipher::DeflateEncoder enc;
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const Bytes ours = EngineDeflate(enc, in), theirs = ZlibDeflate(z, in);
    deflateEnd(&z);
    std::printf(
        "%-13s %10zu bytes: engine %10zu, zlib level 6 %10zu (%+.3f %%), engine's inflates back: %s\n", name,
        in.size(), ours.size(), theirs.size(),
        (static_cast<double>(ours.size()) / static_cast<double>(theirs.size()) - 1) * 100,
        InflatesTo(ours, in) ? "yes" : "NO");
    // The lambda owns a copy of the name because it runs later, after Register has returned.
    benchmark::RegisterBenchmark((std::string("BM_EngineDeflate/") + name).c_str(), [n = std::string(name)](
                                                                                        benchmark::State& s) {
      Run(s, n, true);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_ZlibDeflate/") + name).c_str(), [n = std::string(name)](
                                                                                      benchmark::State& s) {
      Run(s, n, false);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before RunSpecifiedBenchmarks, which runs what has been registered by then.
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
