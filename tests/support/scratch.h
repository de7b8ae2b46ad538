// Test fixtures on disk: every test works in its own folder under the build tree, never in
// the temporary-files folder (which the engine reports as missing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zk::test {

// A fresh, empty folder named after the running test; removed when the object goes away
// unless ZK_KEEP_SCRATCH is set in the environment.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers that fail the current test on error.
void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void WriteFile(const std::filesystem::path& p, const std::string& text);
std::vector<uint8_t> ReadFile(const std::filesystem::path& p);

// A symbolic link at `link` to target (a folder when folder is set). False where this system
// makes none (Wine's link calls, Windows without the privilege), for the test to leave the
// case out with a reason.
bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder);
inline constexpr const char* kNoSymlinks = "this system makes no symbolic links here";

// Deterministic pseudo-random bytes for fixtures.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed);

// The build tree (where zark, zark-service and the library are), from ZK_BUILD_DIR.
std::filesystem::path BuildDir();

}  // namespace zk::test
