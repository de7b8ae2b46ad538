#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/links.h"

namespace zk::test {

std::filesystem::path BuildDir() {
  const char* dir = std::getenv("ZK_BUILD_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

namespace {

#ifdef _WIN32
// Removes the tree at a long-form path ("\\\\?\\C:\\..."): the run-time library's own removal
// cannot reach entries past MAX_PATH. Links are removed, never followed.
void RemoveLongTree(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    ::DeleteFileW(path.c_str());
    return;
  }
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") RemoveLongTree(path + L"\\" + name);
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
  }
  ::RemoveDirectoryW(path.c_str());
}
#endif

// Removes a fixture folder with all it holds, paths past MAX_PATH on Windows included.
void RemoveTree(const std::filesystem::path& p) {
  std::error_code ec;
#ifdef _WIN32
  const std::wstring s = std::filesystem::absolute(p, ec).make_preferred().wstring();
  // Under Wine a link whose target went first is no longer listed, so the host removes all.
  if (!ec && RemoveHostTree(s)) return;
  if (!ec && s.size() > 2 && s[1] == L':') {
    RemoveLongTree(L"\\\\?\\" + s);
    return;
  }
#endif
  std::filesystem::remove_all(p, ec);
}

}  // namespace

std::filesystem::path LongForm(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring whole = std::filesystem::absolute(p).lexically_normal().make_preferred().native();
  return whole.compare(0, 2, L"\\\\") == 0 ? whole : L"\\\\?\\" + whole;
#else
  return p;
#endif
}

ScratchDir::ScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name)
    if (c == '/') c = '_';
  path_ = BuildDir() / "test-work" / name;
  RemoveTree(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  if (std::getenv("ZK_KEEP_SCRATCH")) return;
  RemoveTree(path_);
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
#ifdef _WIN32
  // The run-time library makes no links on Windows: the OS's own calls, or Wine's host links.
  return folder ? MakeFolderLink(target, link) : MakeFileLink(target, link);
#else
  std::error_code ec;
  if (folder)
    std::filesystem::create_directory_symlink(target, link, ec);
  else
    std::filesystem::create_symlink(target, link, ec);
  // Some systems report success and make nothing: only a link that is there counts.
  return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec));
#endif
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

}  // namespace zk::test
