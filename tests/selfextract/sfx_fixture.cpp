/*
 * Gives the tests their input bytes: the running executable read back, icon files built in memory,
 * and the two texts held by a built program. g_test_area puts an empty resource area into this
 * executable, so the bytes from ReadSelf can stand in for a stub. ProgramTexts asks the loader for
 * string resources on Win32; elsewhere it cuts off the appended bytes, locates the area with
 * FindResourceSection and parses it.
 */
#include "selfextract/sfx_fixture.h"

#include <array>
#include <cstring>
#include <span>

#include "format/container_format.h"
#include "platform/module.h"
#include "selfextract/sfx_format.h"
#include "support/scratch.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A resource area like the stub's, so that the tests can use this program as the stub.
__attribute__((section(".zkres"), used,
               aligned(16))) constinit std::array<uint8_t, zk::sfx::kResourceAreaSize>
    g_test_area = zk::sfx::EmptyResourceArea();

}  // namespace

namespace zk::test {

std::vector<uint8_t> ReadSelf() {
#ifdef _WIN32
  const std::u16string& self = platform::ModuleFileName();
  return ReadFile(std::filesystem::path(std::wstring(self.begin(), self.end())));
#else
  return ReadFile(std::filesystem::read_symlink("/proc/self/exe"));
#endif
}

std::vector<uint8_t> MakeIcon(const std::vector<IconEntry>& entries) {
  std::vector<uint8_t> out(6 + 16 * entries.size());
  format::Store16(out.data() + 2, 1);
  format::Store16(out.data() + 4, static_cast<uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // This pointer is taken anew for each entry and used up before the insert below, which may
    // reallocate out.
    uint8_t* e = out.data() + 6 + 16 * i;
    e[0] = entries[i].width;
    e[1] = entries[i].height;
    e[2] = entries[i].colours;
    format::Store16(e + 4, 1);
    format::Store16(e + 6, 4);
    format::Store32(e + 8, entries[i].size);
    // The size before the insert is this image's offset. Sizes 40, 50 and 60 give a directory of 6
    // + 3 * 16 = 54 bytes and offsets 54, 94 and 144.
    format::Store32(e + 12, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), entries[i].size, static_cast<uint8_t>(i + 1));
  }
  return out;
}

sfx::PersonalTexts ProgramTexts(const std::filesystem::path& program, std::size_t trailing_bytes) {
#ifdef _WIN32
  (void)trailing_bytes;  // the loader reads the resources of the image, whatever follows it
  sfx::PersonalTexts texts;
  HMODULE m = LoadLibraryExW(program.wstring().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!m) return texts;
  auto text = [m](UINT id) {
    const wchar_t* p = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself, which has no
    // terminator, so the text is copied by length before FreeLibrary unmaps it.
    const int n = LoadStringW(m, id, reinterpret_cast<wchar_t*>(&p), 0);
    std::u16string s = n > 0 && p ? std::u16string(p, p + n) : std::u16string();
    return s.substr(0, s.find(u'\0'));
  };
  texts.first = text(sfx::kFirstTextId);
  texts.second = text(sfx::kSecondTextId);
  FreeLibrary(m);
  return texts;
#else
  std::vector<uint8_t> file = ReadFile(program);
  if (file.size() < trailing_bytes) return {};
  file.resize(file.size() - trailing_bytes);
  auto reader = [](void* ctx, uint64_t off, void* out, std::size_t n) {
    auto* b = static_cast<std::vector<uint8_t>*>(ctx);
    // Testing off first keeps the subtraction from wrapping.
    if (off > b->size() || n > b->size() - off) return false;
    std::memcpy(out, b->data() + off, n);
    return true;
  };
  auto place = sfx::FindResourceSection(file.size(), reader, &file);
  if (!place) return {};
  return sfx::ReadPersonalTexts(std::span<const uint8_t>(file).subspan(
      static_cast<std::size_t>(place->offset), static_cast<std::size_t>(place->size)));
#endif
}

std::u16string U16(const std::filesystem::path& p) {
  std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

}  // namespace zk::test
