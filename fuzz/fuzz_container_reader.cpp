// Arbitrary bytes as a container and as a continuation volume, read with a fixed password
// into a scratch folder. Nothing may be written outside that folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "decrypt/container_reader.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fs::current_path() / ("fuzz-reader-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "out");
  const bool as_continuation = size > 0 && (data[0] & 1);
  // As a continuation volume the bytes are x_2.zf5 of a set whose first volume is empty.
  fs::path target = root / "out" / (as_continuation ? "x_2.zf5" : "x.zf4");
  std::ofstream(target, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (as_continuation)
    std::ofstream(root / "out" / "x_1.zf5", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  zk::decrypt::DecryptContext ctx;
  ctx.password = "fuzz";
  ctx.progress_range = 2;
  ctx.overwrite_mode = zk::decrypt::kOverwriteAll;
  std::u16string path = target.u16string();
  (void)zk::decrypt::ReadContainer(path, nullptr, ctx, nullptr);
  zk::decrypt::DestroyJobProgress();
  // Everything written must lie below out/.
  for (auto& e : fs::directory_iterator(root))
    if (e.path().filename() != "out") __builtin_trap();
  fs::remove_all(root);
  return 0;
}
