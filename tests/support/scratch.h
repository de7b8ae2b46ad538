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

// The path as the test's own file calls reach it at any length: on Windows its whole long
// form ("\\?\C:\..."), past the MAX_PATH that std::filesystem and the streams stop at;
// elsewhere the path itself.
std::filesystem::path LongForm(const std::filesystem::path& p);

// Whole-file helpers that fail the current test on error.
void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void WriteFile(const std::filesystem::path& p, const std::string& text);
std::vector<uint8_t> ReadFile(const std::filesystem::path& p);

// A symbolic link at `link` to target (a folder when folder is set). False where this system
// makes none that the file calls see as a link, for the test to leave the case out with a
// reason. On Windows the link stays until the scratch folder goes (or RemoveLink).
bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder);
#ifdef _WIN32
inline constexpr const char* kNoSymlinks =
    "this system makes no symbolic links here (Windows without the privilege to make them; Wine, "
    "which shows a host link to a file as that file and lists none that leads nowhere)";
#else
inline constexpr const char* kNoSymlinks = "this system makes no symbolic links here";
#endif

// Deterministic pseudo-random bytes for fixtures.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed);

// The build tree (where zark, zark-service and the library are), from ZK_BUILD_DIR.
std::filesystem::path BuildDir();

}  // namespace zk::test
