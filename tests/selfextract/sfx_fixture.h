// Fixtures of the self-decrypting program tests: this test program doubles as a stub (it
// carries a resource area of its own), icon files made to order, and a builder set-up in a
// scratch folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "selfextract/sfx_format.h"

namespace zk::test {

// The bytes of the running test program (an ELF file with a ".zkres" section; on Win32 a
// PE file, whose own resources a build rewrites).
std::vector<uint8_t> ReadSelf();

// One directory entry of an icon file: width, height, colour count, image size.
struct IconEntry {
  uint8_t width, height, colours;
  uint32_t size;
};
// A standard icon file with these entries; image i is `size` bytes of the value i + 1.
std::vector<uint8_t> MakeIcon(const std::vector<IconEntry>& entries);

// The texts 6000 and 7000 of a built program (or stub): from its reserved area on POSIX, from
// its string table on Win32; empty where there are none.
sfx::PersonalTexts ProgramTexts(const std::filesystem::path& program, std::size_t trailing_bytes);

// UTF-16 path text of a filesystem path (the tests use ASCII paths).
std::u16string U16(const std::filesystem::path& p);

}  // namespace zk::test
