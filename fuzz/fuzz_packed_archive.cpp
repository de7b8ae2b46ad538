// The ".pt$" archive reader on arbitrary files: trailer, directory, entry header and stream.
// The input is written as an archive and its entry "out" extracted into a work folder. Nothing
// may crash, the output may not exceed what the stream can code, and nothing may appear
// outside the work folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "protected/packed_archive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static const fs::path work = fs::current_path() / ("fuzz-archive-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "dest");
  const fs::path archive = work / "in.pt$";
  {
    std::ofstream f(archive, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int32_t h = zk::protect::OpenArchiveForRead(archive.u16string());
  if (h != zk::protect::kNoArchive) {
    zk::protect::ExtractFromArchive(h, (work / "dest" / "out").u16string());
    zk::protect::ExtractFromArchive(h, u"out", (work / "dest").u16string());
    zk::protect::CloseArchive(h);
  }
  std::error_code ec;
  const uint64_t limit = 8 * 258 * uint64_t{size} + 1;
  for (const auto& e : fs::directory_iterator(work / "dest", ec))
    if (e.is_regular_file() && e.file_size() > limit) std::abort();
  for (const auto& e : fs::directory_iterator(work, ec)) {
    const auto name = e.path().filename();
    if (name != "in.pt$" && name != "dest") std::abort();  // written outside the destination
  }
  fs::remove_all(work, ec);
  return 0;
}
