/*
 * Turns the parts of a self-decrypting program into bytes and back, working on buffers and
 * caller-supplied read callbacks, so it opens no file itself. On the reading side,
 * ParseProgramLayout works backwards from the trailer, and its result gives ReadCompanionText and
 * ReadContainerHead their offsets. For a stub, FindResourceSection locates the reserved area,
 * WriteResource fills a slot in place and ReadPersonalTexts takes the texts out again. The last
 * two go through ParseResourceArea, whose checks let later slot accesses do without their own.
 * Nothing is kept between calls.
 */
#include "selfextract/sfx_format.h"

#include <algorithm>
#include <cstring>

#include "format/container_format.h"

namespace zk::sfx {

using format::Load16;
using format::Load32;
using format::Load64;
using format::Store16;
using format::Store32;

// ---- Program trailer --------------------------------------------------------------------

std::array<uint8_t, kTrailerSize> EncodeProgramTrailer(const ProgramTrailer& trailer) {
  std::array<uint8_t, kTrailerSize> out{};
  Store32(out.data(), trailer.container_length);
  Store32(out.data() + 4, trailer.companion_length);
  // The clamp to 259 units leaves the field's last unit at the array's zero fill, so a terminator
  // is present even when an overlong path is cut. Unit 258 takes bytes 524 and 525; bytes 526 and
  // 527 stay zero.
  const std::size_t n = std::min(trailer.container_path.size(), kTrailerMaxPathChars);
  for (std::size_t i = 0; i < n; ++i)
    Store16(out.data() + kTrailerPathOffset + 2 * i, trailer.container_path[i]);
  return out;
}

const char* LayoutErrorText(LayoutError error) {
  switch (error) {
    case LayoutError::kNone:
      return "no error";
    case LayoutError::kTooShort:
      return "the program file is too short to hold its trailer";
    case LayoutError::kEmptyContainer:
      return "the program's trailer names an empty container";
    case LayoutError::kContainerBeyond:
      return "the program's trailer gives a container longer than the file";
    case LayoutError::kCompanionBeyond:
      return "the program's trailer gives a companion longer than the file";
    case LayoutError::kPathUnterminated:
      return "the program's trailer holds a path without its terminator";
    case LayoutError::kBadName:
      return "the program's trailer holds no usable container name";
  }
  // Reached only by a value outside the enumeration. Without a default label, compilers can warn
  // when a new enumerator has no sentence.
  return "unknown error";
}

std::optional<std::u16string> SafeFileName(std::u16string_view path) {
  // Both separators count whatever the platform, so "C:\docs\a.zf4" yields "a.zf4" on Linux too. A
  // path ending in a separator leaves an empty name, which is refused.
  std::size_t cut = path.find_last_of(u"/\\");
  std::u16string_view name = cut == std::u16string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == u"." || name == u"..") return std::nullopt;
  for (char16_t c : name)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  return std::u16string(name);
}

std::optional<ProgramLayout> ParseProgramLayout(uint64_t file_size, std::span<const uint8_t> tail,
                                                LayoutError* error) {
  auto fail = [&](LayoutError e) -> std::optional<ProgramLayout> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (file_size < kTrailerSize || tail.size() < kTrailerSize) return fail(LayoutError::kTooShort);
  // The trailer is counted from the end of `tail`, so a longer tail works too, provided it ends
  // where the file ends.
  const uint8_t* t = tail.data() + tail.size() - kTrailerSize;
  ProgramLayout layout;
  layout.trailer.container_length = Load32(t);
  layout.trailer.companion_length = Load32(t + 4);
  const uint64_t before = file_size - kTrailerSize;
  if (layout.trailer.container_length == 0) return fail(LayoutError::kEmptyContainer);
  // Each length is compared with the bytes still left before it is subtracted, so the unsigned
  // offsets cannot wrap. In a file of 10000 bytes, 9472 precede the trailer; a container of 3000
  // then starts at 6472 and a companion of 1000 at 5472. A recorded companion length of 0 makes
  // both offsets equal.
  if (layout.trailer.container_length > before) return fail(LayoutError::kContainerBeyond);
  layout.container_offset = before - layout.trailer.container_length;
  if (layout.trailer.companion_length > layout.container_offset) return fail(LayoutError::kCompanionBeyond);
  layout.companion_offset = layout.container_offset - layout.trailer.companion_length;
  std::u16string path;
  bool terminated = false;
  // Units after the first NUL are ignored; a field of 260 non-zero units is refused.
  for (std::size_t i = 0; i < kTrailerPathChars; ++i) {
    char16_t c = Load16(t + kTrailerPathOffset + 2 * i);
    if (c == 0) {
      terminated = true;
      break;
    }
    path.push_back(c);
  }
  if (!terminated) return fail(LayoutError::kPathUnterminated);
  auto name = SafeFileName(path);
  if (!name) return fail(LayoutError::kBadName);
  layout.trailer.container_path = std::move(path);
  layout.container_name = std::move(*name);
  if (error) *error = LayoutError::kNone;
  return layout;
}

// ---- Companion file ---------------------------------------------------------------------

std::vector<uint8_t> EncodeCompanion(std::string_view text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  uint8_t mark[kCompanionMarkSize];
  // The length and magic follow the text, so a reader can find them by going back from the
  // container's start. "abc" gives 15 bytes: the text, the length 3 in four bytes, then the magic.
  Store32(mark, static_cast<uint32_t>(text.size()));
  std::memcpy(mark + 4, kCompanionMagic.data(), kCompanionMagic.size());
  out.insert(out.end(), mark, mark + kCompanionMarkSize);
  return out;
}

std::optional<uint32_t> ParseCompanionMark(std::span<const uint8_t> mark, uint64_t available) {
  if (mark.size() != kCompanionMarkSize || available < kCompanionMarkSize) return std::nullopt;
  if (std::memcmp(mark.data() + 4, kCompanionMagic.data(), kCompanionMagic.size()) != 0) return std::nullopt;
  uint32_t length = Load32(mark.data());
  // `available` includes the mark itself: with 112 bytes available, the text may have at most 100.
  // The size test above keeps this subtraction from wrapping.
  if (length > available - kCompanionMarkSize) return std::nullopt;
  return length;
}

std::string ReadCompanionText(const ProgramLayout& layout, const ProgramReader& read_at) {
  const uint64_t end = layout.container_offset;
  if (end < kCompanionMarkSize) return {};
  uint8_t mark[kCompanionMarkSize];
  // The trailer's companion length is not consulted; the mark must be the 12 bytes that end where
  // the container begins.
  if (!read_at(end - kCompanionMarkSize, mark, sizeof mark)) return {};
  auto length = ParseCompanionMark(mark, end);
  // The length comes from the file, so it is capped before the string is allocated.
  // ParseCompanionMark has already held it to `end` minus 12, which keeps the offset below from
  // wrapping.
  if (!length || *length > (16u << 20)) return {};
  std::string text(*length, '\0');
  if (!read_at(end - kCompanionMarkSize - *length, text.data(), text.size())) return {};
  return text;
}

std::string ReadContainerHead(const ProgramLayout& layout, std::size_t n, const ProgramReader& read_at) {
  // Without this limit a short container's head would run on into the trailer.
  n = static_cast<std::size_t>(std::min<uint64_t>(n, layout.trailer.container_length));
  std::string head(n, '\0');
  if (!read_at(layout.container_offset, head.data(), n)) return {};
  return head;
}

// ---- String blocks ----------------------------------------------------------------------

std::array<uint8_t, kStringBlockSize> EncodeStringBlock(unsigned index, std::u16string_view text) {
  std::array<uint8_t, kStringBlockSize> block{};
  // Strings before `index` are empty: two zero bytes each, already in place.
  uint8_t* p = block.data() + 2 * std::min(index, 15u);
  // The stored length is 250 whatever the text's size; ReadBlockString recovers the real end from
  // the first NUL.
  Store16(p, static_cast<uint16_t>(kStringSlotChars));
  const std::size_t n = std::min(text.size(), kStringSlotChars);
  for (std::size_t i = 0; i < n; ++i) Store16(p + 2 + 2 * i, text[i]);
  // The zero padding and the empty strings after it are the block's zero fill.
  return block;
}

std::optional<std::u16string> ReadBlockString(std::span<const uint8_t> block, unsigned index) {
  if (index > 15) return std::nullopt;
  std::size_t pos = 0;
  // The block has no offset table, so each earlier string's length must be read to step over it.
  // The loop ends by returning, at the wanted string or when the bytes run out.
  for (unsigned i = 0;; ++i) {
    if (pos + 2 > block.size()) return std::nullopt;
    const std::size_t length = Load16(block.data() + pos);
    pos += 2;
    // This applies to skipped strings as well, so `pos` never passes the end of the block.
    if (length > (block.size() - pos) / 2) return std::nullopt;
    if (i == index) {
      std::u16string s;
      for (std::size_t k = 0; k < length; ++k) {
        char16_t c = Load16(block.data() + pos + 2 * k);
        if (c == 0) break;
        s.push_back(c);
      }
      return s;
    }
    pos += 2 * length;
  }
}

// ---- Icon files -------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> SelectIconImage(std::span<const uint8_t> file, IconError* error) {
  auto fail = [&](IconError e) -> std::optional<std::vector<uint8_t>> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (file.size() < 6) return fail(IconError::kUnreadable);
  const std::size_t count = Load16(file.data() + 4);
  if (file.size() < 6 + 16 * count) return fail(IconError::kUnreadable);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* e = file.data() + 6 + 16 * i;
    // Bytes 0, 1 and 2 of an entry are width, height and colour count. The first match decides: if
    // its data lies outside the file, later entries are not tried.
    if (e[0] != 32 || e[1] != 32 || e[2] != 16) continue;
    const uint64_t size = Load32(e + 8);
    const uint64_t offset = Load32(e + 12);
    if (offset > file.size() || size > file.size() - offset) return fail(IconError::kUnreadable);
    if (error) *error = IconError::kNone;
    return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                file.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }
  return fail(IconError::kNoSuchImage);
}

// ---- Reserved resource area -------------------------------------------------------------

const ResourceSlot* ResourceArea::Find(uint16_t type, uint32_t id) const {
  for (const auto& s : slots)
    if (s.type == type && s.id == id) return &s;
  return nullptr;
}

std::span<const uint8_t> ResourceArea::Data(const ResourceSlot& slot) const {
  // Nothing is checked here, so the slot must come from parsing this same area. The result is a
  // view and must not outlive the bytes beneath it.
  return bytes.subspan(slot.offset, slot.length);
}

std::optional<ResourceArea> ParseResourceArea(std::span<const uint8_t> bytes) {
  if (bytes.size() < kAreaHeaderSize) return std::nullopt;
  if (std::memcmp(bytes.data(), kResourceMagic.data(), kResourceMagic.size()) != 0) return std::nullopt;
  const uint64_t size = Load32(bytes.data() + 8);
  const uint64_t count = Load32(bytes.data() + 12);
  // The stated size may be smaller than the buffer; the surplus is ignored and the slots are
  // measured against the stated size.
  if (size > bytes.size() || count > kMaxSlots) return std::nullopt;
  const uint64_t table_end = kAreaHeaderSize + kSlotEntrySize * count;
  if (table_end > size) return std::nullopt;
  ResourceArea area;
  area.bytes = bytes.first(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes.data() + kAreaHeaderSize + kSlotEntrySize * i;
    ResourceSlot s;
    s.type = Load16(e);
    s.language = Load16(e + 2);
    s.id = Load32(e + 4);
    s.offset = Load32(e + 8);
    s.capacity = Load32(e + 12);
    s.length = Load32(e + 16);
    s.table_index = i;
    // Slot data lies after the table and inside the area, and never overlaps another slot.
    if (s.offset < table_end || s.capacity > size - std::min<uint64_t>(s.offset, size) || s.offset > size)
      return std::nullopt;
    if (s.length > s.capacity) return std::nullopt;
    // Slots may touch but not overlap. They are compared by capacity, not by length in use,
    // because WriteResource clears a slot's whole capacity and would otherwise wipe a neighbour.
    for (const auto& o : area.slots)
      if (s.offset < uint64_t(o.offset) + o.capacity && o.offset < uint64_t(s.offset) + s.capacity)
        return std::nullopt;
    // This runs before the slot is added, so it finds only earlier ones. Refusing duplicates makes
    // a lookup by type and id unambiguous.
    if (area.Find(s.type, s.id)) return std::nullopt;
    area.slots.push_back(s);
  }
  return area;
}

bool WriteResource(std::vector<uint8_t>& bytes, uint16_t type, uint32_t id, std::span<const uint8_t> data) {
  auto area = ParseResourceArea(bytes);
  if (!area) return false;
  const ResourceSlot* slot = area->Find(type, id);
  if (!slot || data.size() > slot->capacity) return false;
  uint8_t* base = bytes.data() + slot->offset;
  // Clearing the whole capacity keeps the end of longer, earlier data from surviving behind
  // shorter data. The refusals come before this point, so a false result leaves the bytes
  // untouched.
  std::fill(base, base + slot->capacity, uint8_t{0});
  if (!data.empty()) std::memcpy(base, data.data(), data.size());
  // The length in use sits 16 bytes into the slot's table entry; for the third slot that is 16 +
  // 40 + 16 = byte 72.
  Store32(bytes.data() + kAreaHeaderSize + kSlotEntrySize * slot->table_index + 16,
          static_cast<uint32_t>(data.size()));
  return true;
}

PersonalTexts ReadPersonalTexts(std::span<const uint8_t> bytes) {
  PersonalTexts texts;
  auto area = ParseResourceArea(bytes);
  if (!area) return texts;
  auto text = [&](uint32_t block, uint32_t id) {
    const ResourceSlot* slot = area->Find(kTypeString, block);
    if (!slot || slot->length == 0) return std::u16string();
    // The remainder picks the string within its block: 6000 gives 0 and 7000 gives 8.
    return ReadBlockString(area->Data(*slot), id % 16).value_or(std::u16string());
  };
  texts.first = text(kFirstTextBlock, kFirstTextId);
  texts.second = text(kSecondTextBlock, kSecondTextId);
  return texts;
}

// ---- Finding the area in a stub file ----------------------------------------------------

std::optional<SectionPlace> FindResourceSection(uint64_t file_size, ReadAt read, void* context) {
  uint8_t ident[64] = {};
  // An ELF header takes 52 bytes in the 32-bit form and 64 in the 64-bit form. The shorter one is
  // enough here; the 64-bit case is checked again once the class is known.
  if (file_size < 52 || !read(context, 0, ident, std::min<uint64_t>(64, file_size))) return std::nullopt;
  if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return std::nullopt;
  if (ident[5] != 1) return std::nullopt;  // little-endian only
  const bool wide = ident[4] == 2;
  if (!wide && ident[4] != 1) return std::nullopt;
  if (wide && file_size < 64) return std::nullopt;
  const uint64_t shoff = wide ? Load64(ident + 0x28) : Load32(ident + 0x20);
  const uint32_t shentsize = Load16(ident + (wide ? 0x3A : 0x2E));
  const uint32_t shnum = Load16(ident + (wide ? 0x3C : 0x30));
  const uint32_t shstrndx = Load16(ident + (wide ? 0x3E : 0x32));
  const uint32_t need = wide ? 64 : 40;
  if (shoff == 0 || shnum == 0 || shentsize < need || shstrndx >= shnum) return std::nullopt;
  // Subtracting from the file size, rather than adding to `shoff`, keeps a huge 64-bit offset from
  // wrapping past the test.
  if (shoff > file_size || uint64_t(shentsize) * shnum > file_size - shoff) return std::nullopt;

  struct Section {
    uint32_t name, type;
    uint64_t offset, size;
  };
  auto section = [&](uint32_t i, Section& s) {
    uint8_t h[64];
    // The table is stepped by its own entry size, which may exceed `need`, but only the `need`
    // bytes that fit in `h` are read.
    if (!read(context, shoff + uint64_t(shentsize) * i, h, need)) return false;
    s.name = Load32(h);
    s.type = Load32(h + 4);
    s.offset = wide ? Load64(h + 24) : Load32(h + 16);
    s.size = wide ? Load64(h + 32) : Load32(h + 20);
    return true;
  };
  constexpr uint32_t kNoBits = 8;
  Section strtab{};
  // A section of type 8 occupies no bytes in the file, so its offset would not lead to any names.
  if (!section(shstrndx, strtab) || strtab.type == kNoBits) return std::nullopt;
  if (strtab.offset > file_size || strtab.size > file_size - strtab.offset) return std::nullopt;
  // The terminating NUL is compared too, making 7 bytes, so a longer name such as ".zkres2" does
  // not match.
  const std::size_t want = kResourceSectionName.size() + 1;
  for (uint32_t i = 0; i < shnum; ++i) {
    Section s{};
    if (!section(i, s)) return std::nullopt;
    if (s.name > strtab.size || want > strtab.size - s.name) continue;
    char name[16] = {};
    if (!read(context, strtab.offset + s.name, name, want)) return std::nullopt;
    if (std::string_view(name, want - 1) != kResourceSectionName || name[want - 1] != 0) continue;
    // The first section with the right name settles the search; if it has no contents within the
    // file, no later one is considered.
    if (s.type == kNoBits || s.offset > file_size || s.size > file_size - s.offset) return std::nullopt;
    return SectionPlace{s.offset, s.size};
  }
  return std::nullopt;
}

}  // namespace zk::sfx
