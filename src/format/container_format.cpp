/*
 * Converts between the container's fixed records and their bytes, and derives the names of the
 * volumes of a split container. The record functions place fields at fixed little-endian offsets,
 * so each Encode and its Decode have to change together. The naming functions work on the path
 * text alone and never look at the disk. They share one reading of a path: the last separator
 * bounds the file name, the last full stop after it starts the extension, and the last underscore
 * between them precedes the number.
 */
#include "format/container_format.h"

#include <algorithm>
#include <cstring>

#include "platform/settings.h"
#include "platform/strings.h"

namespace zk::format {

// EncodeTrailer copies 8 bytes of the tag and puts the length right behind them, at offset 8.
static_assert(sizeof(kTrailerTag) == 8);

std::array<uint8_t, kEntryRecordSize> EntryRecord::Encode() const {
  std::array<uint8_t, kEntryRecordSize> b{};
  Store64(&b[0], size);
  Store32(&b[8], static_cast<uint32_t>(payload));  // bytes 12-15 stay zero
  Store32(&b[16], attributes);
  Store32(&b[20], continues);
  Store64(&b[24], creation_time);
  Store64(&b[32], access_time);
  Store64(&b[40], write_time);
  Store32(&b[48], name_bytes);
  return b;
}

EntryRecord EntryRecord::Decode(const uint8_t* b) {
  EntryRecord r;
  r.size = Load64(b);
  // Reads the payload together with the zero word behind it, so a record from Encode gives back
  // the low 32 bits of its payload.
  r.payload = Load64(b + 8);
  r.attributes = Load32(b + 16);
  r.continues = Load32(b + 20);
  r.creation_time = Load64(b + 24);
  r.access_time = Load64(b + 32);
  r.write_time = Load64(b + 40);
  r.name_bytes = Load32(b + 48);
  return r;
}

std::array<uint8_t, kSegmentHeaderSize> SegmentHeader::Encode() const {
  std::array<uint8_t, kSegmentHeaderSize> b{};
  Store32(&b[0], payload);
  Store32(&b[4], continues);
  return b;
}

SegmentHeader SegmentHeader::Decode(const uint8_t* b) { return SegmentHeader{Load32(b), Load32(b + 4)}; }

std::array<uint8_t, kTrailerSize> EncodeTrailer(uint32_t image_length) {
  std::array<uint8_t, kTrailerSize> b{};
  std::memcpy(b.data(), kTrailerTag, 8);
  Store32(&b[8], image_length);
  return b;
}

std::optional<uint32_t> DecodeTrailer(const uint8_t* last12) {
  // Readers recognise the trailer by its seven letters; the zero byte is not checked.
  if (std::memcmp(last12, kTrailerTag, 7) != 0) return std::nullopt;
  return Load32(last12 + 8);
}

const uint8_t* BuiltinDisguiseImage() {
  static const uint8_t image[] = {
#include "resources/disguise_default.inc"
  };
  static_assert(sizeof(image) == kBuiltinDisguiseSize, "the built-in disguise image has a fixed size");
  return image;
}

uint8_t HeaderKeyByte() {
  // Only the low byte of the setting counts: 0x15A acts as 0x5A.
  return static_cast<uint8_t>(platform::SettingInt("header-key-byte", kDefaultHeaderKeyByte) & 0xFF);
}

// ---- Volume names ---------------------------------------------------------------------------

std::size_t FileNameStart(const std::u16string& path) {
  auto pos = platform::LastSeparator(path);
  return pos == std::u16string::npos ? 0 : pos + 1;
}

std::size_t ExtensionStart(const std::u16string& path) {
  auto dot = path.find_last_of(u'.');
  // A full stop before the file name belongs to a folder, so "a.b/c" has no extension.
  if (dot == std::u16string::npos || dot < FileNameStart(path)) return std::u16string::npos;
  return dot;
}

uint64_t ChunkedPayloadSize(uint64_t size, uint64_t head) {
  // The comparison keeps the unsigned subtraction from wrapping when the whole file fits in the
  // head chunk.
  const uint64_t raw = size > head ? size - head : 0;
  const uint64_t rest = raw % kPieceSize;
  // Full pieces are multiples of 16 and keep their size; a last piece that is not grows to the
  // next multiple plus one byte. With size 41000 and head 32, raw is 40968 and rest is 8, framed
  // as 17, which gives 40977.
  const uint64_t framed_rest = rest % 16 ? rest - rest % 16 + 17 : rest;
  return raw - rest + framed_rest;
}

// Left out of the comparison are block A, the extra volume count and the mark, which is checked on
// the continuation alone.
bool SameSetHeader(const HeaderBytes& first, const HeaderBytes& continuation) {
  auto same = [&](std::size_t from, std::size_t to) {
    return std::equal(first.begin() + from, first.begin() + to, continuation.begin() + from);
  };
  return continuation[kOffVolumeMark] == kContinuationMark && same(kOffBlockB, kOffExtraVolumes) &&
         same(kOffMagic, kOffVolumeMark) && same(kOffSplitMiB, kHeaderSize);
}

int DigitCount(uint64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::u16string PaddedNumber(uint64_t n, int width) {
  std::u16string digits;
  // The loop runs at least once, so 0 gives "0"; a number wider than width is kept whole.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), u'0');
  return digits;
}

namespace {

// The parts of "<stem>_<number><ext>": where the underscore is and where the extension
// starts (path.size() when there is none). Nothing without an underscore in the file name.
struct NumberedName {
  std::size_t underscore;
  std::size_t ext;
};

std::optional<NumberedName> SplitNumbered(const std::u16string& path) {
  std::size_t ext = ExtensionStart(path);
  if (ext == std::u16string::npos) ext = path.size();
  std::size_t name = FileNameStart(path);
  // Without a stem there is nothing to number, and ext - 1 below would wrap for an empty path.
  if (ext == name) return std::nullopt;
  auto us = path.find_last_of(u'_', ext - 1);
  // An underscore found before the file name is part of a folder's name.
  if (us == std::u16string::npos || us < name) return std::nullopt;
  return NumberedName{us, ext};
}

}  // namespace

// With k = 1 and width 2, "a_01.jpg" gives "a_02.jpg", while "a.zf4" gives "a.zf41" whatever the
// width.
std::u16string ContinuationVolumeName(const std::u16string& first, uint32_t k, int width, bool has_magic) {
  if (!has_magic) return first + PaddedNumber(k, width);
  std::size_t ext = ExtensionStart(first);
  if (ext != std::u16string::npos && std::u16string_view(first).substr(ext) == kContainerExtension)
    return first.substr(0, ext) + std::u16string(kContainerExtension) + PaddedNumber(k, 0);
  std::size_t ext_pos = ext == std::u16string::npos ? first.size() : ext;
  auto parts = SplitNumbered(first);
  // A first volume without an underscore (a set the writer did not number) continues with
  // the number appended to its stem.
  std::size_t stem_end = parts ? parts->underscore : ext_pos;
  // Widened before adding, so that the largest k does not wrap to 0.
  return first.substr(0, stem_end) + u"_" + PaddedNumber(uint64_t(k) + 1, width) + first.substr(ext_pos);
}

std::optional<std::u16string> FirstVolumeName(const std::u16string& path) {
  auto parts = SplitNumbered(path);
  if (!parts) return std::nullopt;
  std::u16string_view digits(path.data() + parts->underscore + 1, parts->ext - parts->underscore - 1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') break;  // the number is read as far as it goes
    n = n * 10 + (c - u'0');
    // Checked after each digit, so n never grows far enough to overflow 64 bits.
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  // The old number's width is kept: "set_012.jpg" leads to "set_001.jpg".
  return path.substr(0, parts->underscore) + u"_" + PaddedNumber(1, static_cast<int>(digits.size())) +
         path.substr(parts->ext);
}

// "a_03.jpg" becomes "a_3.jpg" with new_digits 1 and "a.jpg" with 0.
std::u16string RenumberedVolumeName(const std::u16string& name, int new_digits) {
  auto parts = SplitNumbered(name);
  if (!parts) return name;
  uint64_t n = 0;
  for (std::size_t i = parts->underscore + 1; i < parts->ext; ++i) {
    char16_t c = name[i];
    if (c < u'0' || c > u'9') return name;  // not a number the writer added
    n = n * 10 + (c - u'0');
  }
  // Nothing stands between the underscore and the extension, so there is no number to change.
  if (parts->ext == parts->underscore + 1) return name;
  if (new_digits == 0) return name.substr(0, parts->underscore) + name.substr(parts->ext);
  return name.substr(0, parts->underscore + 1) + PaddedNumber(n, new_digits) + name.substr(parts->ext);
}

}  // namespace zk::format
