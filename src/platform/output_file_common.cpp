// What OutputFile does the same way on every OS: its moves, and the checks of restored names.
#include "platform/output_file.h"

namespace zk::platform {

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::move(other.file_)),
      dir_(std::move(other.dir_)),
      temp_name_(std::move(other.temp_name_)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)) {
  other.dir_.reset();
  // A moved-from string may keep its characters, so the name is cleared: the source's destructor
  // still runs Abandon and must not find this temporary's name.
  other.temp_name_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // Drops this object's own unfinished temporary while its folder and name are still known; the
    // moves below overwrite both.
    Abandon();
    file_ = std::move(other.file_);
    dir_ = std::move(other.dir_);
    temp_name_ = std::move(other.temp_name_);
    name_ = std::move(other.name_);
    target_ = std::move(other.target_);
    other.dir_.reset();
    other.temp_name_.clear();
  }
  return *this;
}

OutputFile::~OutputFile() { Abandon(); }

Result<OutputFile> OutputFile::Create(OutputPlace place) {
  // target_ goes in as a view, which stays valid because place lives until CreateIn has returned.
  return CreateIn(std::move(place.dir_), std::move(place.name_), place.target_);
}

bool HasControlCharacter(std::u16string_view name) {
  for (char16_t c : name)
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
  return false;
}

std::u16string EscapedName(std::u16string_view name) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  for (char16_t c : name) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      // Two hex digits are enough, since the highest escaped unit is U+009F: U+001B becomes \x1b
      // and U+0085 becomes \x85.
      out += u"\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zk::platform
