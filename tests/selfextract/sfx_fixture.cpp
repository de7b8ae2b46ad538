#include "selfextract/sfx_fixture.h"

#include <array>

#include "format/container_format.h"
#include "selfextract/sfx_format.h"
#include "support/scratch.h"

namespace {

// A resource area like the stub's, so that the tests can use this program as the stub.
__attribute__((section(".zkres"), used,
               aligned(16))) constinit std::array<uint8_t, zk::sfx::kResourceAreaSize>
    g_test_area = zk::sfx::EmptyResourceArea();

}  // namespace

namespace zk::test {

std::vector<uint8_t> ReadSelf() { return ReadFile(std::filesystem::read_symlink("/proc/self/exe")); }

std::vector<uint8_t> MakeIcon(const std::vector<IconEntry>& entries) {
  std::vector<uint8_t> out(6 + 16 * entries.size());
  format::Store16(out.data() + 2, 1);
  format::Store16(out.data() + 4, static_cast<uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = out.data() + 6 + 16 * i;
    e[0] = entries[i].width;
    e[1] = entries[i].height;
    e[2] = entries[i].colours;
    format::Store16(e + 4, 1);
    format::Store16(e + 6, 4);
    format::Store32(e + 8, entries[i].size);
    format::Store32(e + 12, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), entries[i].size, static_cast<uint8_t>(i + 1));
  }
  return out;
}

std::u16string U16(const std::filesystem::path& p) {
  std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

}  // namespace zk::test
