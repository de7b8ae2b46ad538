// The value service on a job's data path: the calls a job makes to store its lists (one
// clear and 17 values) right after it wrote a large file to the same file system, once with
// the list keys (whose commits do not wait for the disk) and once with the same calls on a
// key whose commits do (as every key's did before). Arg "mib" is the size of the data
// written just before, without a flush of its own, as a job leaves it. The service and its
// database live under the current folder, beside the data.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/list_store.h"
#include "service/service_client.h"

namespace {

namespace fs = std::filesystem;
using namespace zk::service;

const fs::path& Work() {
  static const fs::path dir = [] {
    fs::path d = fs::current_path() / "bench-service";
    fs::create_directories(d);
    // A short socket path: socket addresses hold at most 107 bytes.
    const std::string socket =
        "/tmp/zark-bench-service-" + std::to_string(std::hash<std::string>{}(d.string()) % 100000) + ".sock";
    ::setenv("ZARK_SERVICE_SOCKET", socket.c_str(), 1);
    const fs::path program =
        fs::canonical("/proc/self/exe").parent_path().parent_path() / "service" / "zark-service";
    const std::string cmd = "'" + program.string() + "' --socket '" + socket + "' --database '" +
                            (d / "values.db").string() + "' --idle-seconds 3";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not start %s\n", program.c_str());
    return d;
  }();
  return dir;
}

void WriteData(const fs::path& file, std::size_t mib) {
  std::vector<char> block(1 << 20, 'x');
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < mib; ++i) {
    block[i % block.size()] = static_cast<char>(i);
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

void ListCalls(bool list_key) {
  std::vector<std::u16string> list;
  for (int i = 0; i < 17; ++i)
    list.push_back(u"/data/folder/volume.zf4" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
  if (list_key) {
    WriteListKey(list, kResListKey);
    return;
  }
  const std::u16string key = u"Software\\Morvane\\ZarkSC\\benchdurable";
  ServiceDeleteValue(kHiveLocalMachine, key, u"");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::u16string name(n.begin(), n.end());
    ServiceSetValue(kHiveLocalMachine, key, name, kRegBinary,
                    reinterpret_cast<const uint8_t*>(list[i].data()),
                    static_cast<uint32_t>(list[i].size() * 2));
  }
}

void BM_ListWritesAfterData(benchmark::State& state) {
  const fs::path& d = Work();
  const bool list_key = state.range(0) != 0;
  const auto mib = static_cast<std::size_t>(state.range(1));
  double calls_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (mib) WriteData(d / "data.bin", mib);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    ListCalls(list_key);
    calls_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms_per_call"] = calls_ms / (static_cast<double>(state.iterations()) * 18);
  fs::remove(d / "data.bin");
}
BENCHMARK(BM_ListWritesAfterData)
    ->ArgNames({"listkey", "mib"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1024})
    ->Args({1, 1024})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
