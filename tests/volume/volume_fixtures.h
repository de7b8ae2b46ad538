// Helpers for the volume tests: running the file-system tools, images on disk, byte access.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "support/scratch.h"
#include "wipe/volume/volume.h"

namespace zk::test {

// A UTF-8 path from the test as the engine's UTF-16 text.
inline std::u16string U16(const std::string& utf8) {
  auto r = platform::Utf8ToUtf16(utf8);
  return r ? *r : std::u16string();
}

// Output and exit status of a shell command (stderr folded into the output).
struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult RunCommand(const std::string& cmd) {
  CommandResult r;
#ifdef _WIN32
  // The file-system tools are POSIX programs: none of them runs here, so every test that
  // needs one skips.
  (void)cmd;
#else
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
  return r;
}

// Reads a whole image in one call (images run to tens of MiB).
inline std::vector<uint8_t> ReadImage(const std::filesystem::path& p) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(p));
  FILE* f = std::fopen(p.string().c_str(), "rb");
  EXPECT_TRUE(f) << "cannot open " << p;
  if (!f) return {};
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

inline bool HaveTool(const std::string& name) { return RunCommand("command -v " + name).status == 0; }

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

#define ZK_REQUIRE_TOOL(name) \
  if (!::zk::test::HaveTool(name)) GTEST_SKIP() << "tool " << name << " is not installed"

// A little-endian field of an image.
inline uint32_t Get32(const std::vector<uint8_t>& b, std::size_t off) {
  return zk::le::Load32(b.data() + off);
}
inline uint16_t Get16(const std::vector<uint8_t>& b, std::size_t off) {
  return zk::le::Load16(b.data() + off);
}

}  // namespace zk::test
