#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace zk::test {

std::filesystem::path BuildDir() {
  const char* dir = std::getenv("ZK_BUILD_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

ScratchDir::ScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name)
    if (c == '/') c = '_';
  path_ = BuildDir() / "test-work" / name;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  if (std::getenv("ZK_KEEP_SCRATCH")) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot create " << p;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out) << "cannot write " << p;
}

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  WriteFile(p, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in) << "cannot open " << p;
  // One read for a file of known size (byte-wise reading is slow in sanitizer builds).
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size >= 0 && in.seekg(0)) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    if (in.read(reinterpret_cast<char*>(bytes.data()), size)) return bytes;
    in.clear();
    in.seekg(0);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
  std::error_code ec;
  if (folder)
    std::filesystem::create_directory_symlink(target, link, ec);
  else
    std::filesystem::create_symlink(target, link, ec);
  // Some systems report success and make nothing: only a link that is there counts.
  return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec));
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

}  // namespace zk::test
