// The self-decrypting program format: the 528-byte trailer that closes a program, the
// companion file's closing mark, the reserved resource area inside the stub (with its string
// blocks and icon slot), the icon file directory and the ELF section lookup that finds the
// resource area in a stub file. Every binding constant of these layouts lives here. The
// parsers take outside bytes (a program a user may have damaged, an icon file, a stub file)
// and check every length before they use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk::sfx {

// ---- Program trailer --------------------------------------------------------------------

// Layout of a program: stub, companion, container, trailer.
inline constexpr std::size_t kTrailerSize = 528;
inline constexpr std::size_t kTrailerPathOffset = 8;
inline constexpr std::size_t kTrailerPathChars = 260;  // including the terminating NUL
inline constexpr std::size_t kTrailerMaxPathChars = kTrailerPathChars - 1;
static_assert(kTrailerPathOffset + 2 * kTrailerPathChars == kTrailerSize);

// The 528 bytes at the end of a program: the container's length, the companion's length
// (0 when the builder does not record it) and the container's path as given to the builder.
struct ProgramTrailer {
  uint32_t container_length = 0;
  uint32_t companion_length = 0;
  std::u16string container_path;  // at most kTrailerMaxPathChars characters
};

// The trailer's bytes: lengths little-endian, the path NUL-terminated and zero-filled. The
// path must hold at most kTrailerMaxPathChars characters (the caller ensures it).
std::array<uint8_t, kTrailerSize> EncodeProgramTrailer(const ProgramTrailer& trailer);

// Why a program's own layout could not be read.
enum class LayoutError {
  kNone,
  kTooShort,          // the file is shorter than a trailer
  kEmptyContainer,    // the trailer's container length is 0
  kContainerBeyond,   // the container length runs past the start of the file
  kCompanionBeyond,   // the companion length runs past the start of the file
  kPathUnterminated,  // no NUL inside the path field
  kBadName,           // the path yields no usable file name
};

// A human-readable sentence for a LayoutError.
const char* LayoutErrorText(LayoutError error);

// Where the parts of a program lie, from its size and its last kTrailerSize bytes.
struct ProgramLayout {
  ProgramTrailer trailer;
  uint64_t container_offset = 0;  // first byte of the container
  uint64_t companion_offset = 0;  // first byte of the companion when its length is recorded
  std::u16string container_name;  // the path's last component, safe to use as a file name
};

// Reads the trailer `tail` (the file's last kTrailerSize bytes, or all of it when shorter)
// of a program of `file_size` bytes. On failure returns nothing and sets *error.
std::optional<ProgramLayout> ParseProgramLayout(uint64_t file_size, std::span<const uint8_t> tail,
                                                LayoutError* error);

// The last component of a stored path (after the last '/' or '\'), or nothing when it is
// empty, "." or "..", or holds a NUL or a control character.
std::optional<std::u16string> SafeFileName(std::u16string_view path);

// ---- Companion file ---------------------------------------------------------------------

// The companion ends with its own mark, so that the stub finds it right before the container
// even when the trailer does not record its length: u32 length of the text before the mark,
// then the 8 bytes of kCompanionMagic.
inline constexpr std::array<uint8_t, 8> kCompanionMagic = {'Z', 'K', 'P', 'R', 'O', 'C', 0, 1};
inline constexpr std::size_t kCompanionMarkSize = 12;

// The companion file for a text: the text's bytes followed by its mark.
std::vector<uint8_t> EncodeCompanion(std::string_view text);

// The text length of a companion whose last kCompanionMarkSize bytes are `mark`, or nothing
// when they are not a companion mark or the text would start before `available` bytes.
std::optional<uint32_t> ParseCompanionMark(std::span<const uint8_t> mark, uint64_t available);

// Reads n bytes of the program at an offset; false when they cannot all be read.
using ProgramReader = std::function<bool(uint64_t offset, void* out, std::size_t n)>;
// The companion text right before the program's container (up to 16 MiB), or empty when there
// is none or it cannot be read.
std::string ReadCompanionText(const ProgramLayout& layout, const ProgramReader& read_at);
// The first n bytes of the program's container (fewer when it is shorter); empty when they
// cannot be read.
std::string ReadContainerHead(const ProgramLayout& layout, std::size_t n, const ProgramReader& read_at);

// ---- String blocks ----------------------------------------------------------------------

// A block of 16 strings of a string table as its resource data: each string is a 16-bit
// length followed by that many UTF-16 units.
inline constexpr std::size_t kStringBlockSize = 534;
inline constexpr std::size_t kStringSlotChars = 250;  // the fixed length of the one text
// String n lives in block n / 16 + 1 as its string n % 16.
inline constexpr uint32_t kFirstTextId = 6000;
inline constexpr uint32_t kSecondTextId = 7000;
inline constexpr uint16_t kFirstTextBlock = kFirstTextId / 16 + 1;    // 376: strings 6000..6015
inline constexpr uint16_t kSecondTextBlock = kSecondTextId / 16 + 1;  // 438: strings 6992..7007
static_assert(kFirstTextBlock == 376 && kSecondTextBlock == 438);
inline constexpr uint16_t kResourceLanguage = 1041;

// The block holding `text` as string `index` (0..15) with the fixed length 250, padded with
// zeros; the other strings empty. The text must hold at most kStringSlotChars characters.
std::array<uint8_t, kStringBlockSize> EncodeStringBlock(unsigned index, std::u16string_view text);

// String `index` of a block, up to its first NUL; nothing when the block is malformed
// (a length running past its end) or the index is out of range.
std::optional<std::u16string> ReadBlockString(std::span<const uint8_t> block, unsigned index);

// ---- Icon files -------------------------------------------------------------------------

// Why no image could be taken from an icon file.
enum class IconError { kNone, kUnreadable, kNoSuchImage };

// The image data of the first directory entry of an icon file (image count at byte 4,
// 16-byte entries from byte 6) with width 32, height 32 and 16 colours. kUnreadable when the
// file is too short for its directory, or the entry's data lies outside it.
std::optional<std::vector<uint8_t>> SelectIconImage(std::span<const uint8_t> file, IconError* error);

// ---- Reserved resource area -------------------------------------------------------------

// The stub reserves a section of its program for the texts and the icon that a build writes
// into a copy of it. Layout (little-endian):
//   0   8  kResourceMagic
//   8   4  area size in bytes
//   12  4  slot count
//   16  slot table, kSlotEntrySize bytes each: u16 type, u16 language, u32 id,
//       u32 data offset (from the area's start), u32 capacity, u32 length in use (0: empty)
//   data of the slots, at their offsets
inline constexpr std::array<uint8_t, 8> kResourceMagic = {'Z', 'K', 'R', 'S', 'R', 'C', 0, 1};
inline constexpr std::size_t kAreaHeaderSize = 16;
inline constexpr std::size_t kSlotEntrySize = 20;
inline constexpr std::size_t kMaxSlots = 16;
inline constexpr uint16_t kTypeIcon = 3;
inline constexpr uint16_t kTypeString = 6;
inline constexpr uint32_t kIconId = 1;
inline constexpr std::size_t kIconCapacity = 4096;

// The name of the stub's section that holds the area.
inline constexpr std::string_view kResourceSectionName = ".zkres";

// The area the stub ships with: three empty slots (string blocks 376 and 438, icon 1).
inline constexpr std::size_t kStringSlotOffset1 = 80;
inline constexpr std::size_t kStringSlotOffset2 = kStringSlotOffset1 + 536;
inline constexpr std::size_t kIconSlotOffset = kStringSlotOffset2 + 536;
inline constexpr std::size_t kResourceAreaSize = kIconSlotOffset + kIconCapacity;
static_assert(kAreaHeaderSize + 3 * kSlotEntrySize <= kStringSlotOffset1);
static_assert(kStringBlockSize <= 536);
// A constant expression, so that the stub's copy is in its file from the start.
constexpr std::array<uint8_t, kResourceAreaSize> EmptyResourceArea() {
  std::array<uint8_t, kResourceAreaSize> a{};
  auto put = [&a](std::size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) a[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (std::size_t i = 0; i < kResourceMagic.size(); ++i) a[i] = kResourceMagic[i];
  put(8, static_cast<uint32_t>(kResourceAreaSize), 4);
  put(12, 3, 4);
  struct Slot {
    uint16_t type;
    uint32_t id;
    std::size_t offset, capacity;
  };
  const Slot slots[3] = {
      {kTypeString, kFirstTextBlock, kStringSlotOffset1, kStringBlockSize},
      {kTypeString, kSecondTextBlock, kStringSlotOffset2, kStringBlockSize},
      {kTypeIcon, kIconId, kIconSlotOffset, kIconCapacity},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t e = kAreaHeaderSize + kSlotEntrySize * i;
    put(e, slots[i].type, 2);
    put(e + 2, kResourceLanguage, 2);
    put(e + 4, slots[i].id, 4);
    put(e + 8, static_cast<uint32_t>(slots[i].offset), 4);
    put(e + 12, static_cast<uint32_t>(slots[i].capacity), 4);
  }
  return a;
}

// One slot as the table describes it.
struct ResourceSlot {
  uint16_t type = 0;
  uint16_t language = 0;
  uint32_t id = 0;
  uint32_t offset = 0;
  uint32_t capacity = 0;
  uint32_t length = 0;
  std::size_t table_index = 0;
};

// A checked view of an area: every slot lies inside it and uses at most its capacity.
struct ResourceArea {
  std::span<const uint8_t> bytes;  // the area (its stated size)
  std::vector<ResourceSlot> slots;

  // The slot of a type and id, or null.
  const ResourceSlot* Find(uint16_t type, uint32_t id) const;
  // The data in use in a slot (empty when the slot is empty).
  std::span<const uint8_t> Data(const ResourceSlot& slot) const;
};

// Checks an area at the start of `bytes`; nothing when its magic, size or slot table is bad.
std::optional<ResourceArea> ParseResourceArea(std::span<const uint8_t> bytes);

// Writes `data` into the slot of a type and id of the area held in `area` (its whole bytes)
// and records its length. False when the area is malformed, has no such slot, or the data
// does not fit.
bool WriteResource(std::vector<uint8_t>& area, uint16_t type, uint32_t id, std::span<const uint8_t> data);

// The texts of strings 6000 and 7000 that a build left in an area; empty where a slot is
// empty or malformed, or the area itself is.
struct PersonalTexts {
  std::u16string first;
  std::u16string second;
};
PersonalTexts ReadPersonalTexts(std::span<const uint8_t> area);

// ---- Finding the area in a stub file ----------------------------------------------------

// The place of a section in a file.
struct SectionPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Reads `size` bytes at `offset` of the file being examined; false when they are not all
// there.
using ReadAt = bool (*)(void* context, uint64_t offset, void* out, std::size_t size);

// Finds the section named kResourceSectionName in an ELF file (32- or 64-bit,
// little-endian) of `file_size` bytes through `read`. Nothing when the file is not such an
// ELF file, its section tables are malformed, or it has no such section with file contents.
std::optional<SectionPlace> FindResourceSection(uint64_t file_size, ReadAt read, void* context);

}  // namespace zk::sfx
