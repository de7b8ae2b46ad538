// KvDecrypt on arbitrary protected files. Input: one mode byte, then the body. Mode bit 0
// clear: the body is the whole file. Set: the body follows a valid header and opening block
// made for the harness's password, so that records, paths and data are reached. Nothing may
// crash and nothing may be written outside the destination folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zark/zark.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Work() {
  static const fs::path work = fs::current_path() / ("fuzz-kv-" + std::to_string(::getpid()));
  return work;
}

// The 64-byte header and opening block of a protected file of an empty folder.
const std::vector<char>& ValidHeader() {
  static const std::vector<char> header = [] {
    const fs::path dir = Work().string() + "-header";
    fs::remove_all(dir);
    fs::create_directories(dir / "empty");
    KvEncrypt((dir / "empty").u16string().c_str(), "fz", -2, 0, 0, 0, 0, 1, dir.u16string().c_str());
    std::ifstream f(dir / "empty.zf4", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    if (bytes.size() != 64) std::abort();
    return bytes;
  }();
  return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  const bool with_header = data[0] & 1;
  const std::vector<char>& header = ValidHeader();
  const fs::path& work = Work();
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work / "dest" / "inner");
  {
    std::ofstream f(work / "in.zf4", std::ios::binary);
    if (with_header) f.write(header.data(), static_cast<std::streamsize>(header.size()));
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const std::u16string dest = (work / "dest" / "inner").u16string() + u"/";
  KvDecrypt((work / "in.zf4").u16string().c_str(), "fz", 0, 1, dest.c_str(), 1);
  for (const auto& e : fs::directory_iterator(work, ec)) {
    const auto name = e.path().filename();
    if (name != "in.zf4" && name != "dest") std::abort();
  }
  for (const auto& e : fs::directory_iterator(work / "dest", ec))
    if (e.path().filename() != "inner") std::abort();  // climbed out of the destination
  fs::remove_all(work, ec);
  return 0;
}
