/*
 * Creates a file under a random name, drawing a new name while the old one is taken, up to a fixed
 * number of attempts.
 */
#include "format/temporary_file.h"

#include <cstdint>

#include "platform/random.h"

namespace zk::format {
namespace {

// How often a new random name is tried when one is taken.
constexpr int kNameAttempts = 16;

}  // namespace

platform::Result<platform::File> CreateTemporary(std::u16string_view folder, std::u16string& path) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  for (int attempt = 1;; ++attempt) {
    uint8_t token[8];
    if (auto rc = platform::OsRandom(token, sizeof token); !rc) return rc.error();
    std::u16string name(kTemporaryPrefix);
    for (uint8_t b : token) {
      // High half first: byte 0x3F adds "3f", so eight bytes give 16 digits.
      name += kHex[b >> 4];
      name += kHex[b & 0xF];
    }
    name += kTemporarySuffix;
    path = std::u16string(folder) + name;
    auto file = platform::File::Open(path, platform::OpenMode::kWriteCreateNew);
    // Only a name clash is retried; after a failed open, path still holds the last name tried.
    if (file || !file.error().IsAlreadyExists() || attempt == kNameAttempts) return file;
  }
}

}  // namespace zk::format
