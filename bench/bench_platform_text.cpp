// Cost of the text conversions that run at every OS call (UTF-16 path -> UTF-8) and of code
// page conversions through iconv, beside iconv's own UTF-8 converter.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "platform/file.h"
#include "platform/strings.h"

namespace pf = zk::platform;

namespace {

// Mixes ASCII with Japanese characters, so the converters meet both one-byte and three-byte UTF-8
// sequences.
const std::u16string kPath = u"/home/user/ドキュメント/報告書/2024年/第3四半期の売上報告書_final_v2.xlsx";

void BM_Utf16ToUtf8(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pf::Utf16ToUtf8(kPath));
  // Counts source bytes, two per UTF-16 unit, as the iconv run does, so the two rates compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPath.size() * 2));
}
BENCHMARK(BM_Utf16ToUtf8);

void BM_ToOsPath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pf::ToOsPath(kPath));
}
BENCHMARK(BM_ToOsPath);

void BM_IconvUtf16ToUtf8(benchmark::State& state) {
  for (auto _ : state) {
    // Opening and closing the converter is part of each pass, as in a one-off conversion.
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    // Three bytes per unit is the worst case: a surrogate pair takes two units and gives four
    // bytes.
    std::string out(kPath.size() * 3, '\0');
    char* src = reinterpret_cast<char*>(const_cast<char16_t*>(kPath.data()));
    size_t left = kPath.size() * 2, room = out.size();
    char* dst = out.data();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPath.size() * 2));
}
BENCHMARK(BM_IconvUtf16ToUtf8);

void BM_Utf16ToCp932(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pf::Utf16ToCodePage(kPath, 932));
}
BENCHMARK(BM_Utf16ToCp932);

}  // namespace

BENCHMARK_MAIN();
