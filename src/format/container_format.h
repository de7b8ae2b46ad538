// The container file format shared by the writer and the reader: the fixed header, the entry
// record, the segment header of continuation volumes, the disguise trailer, the header key
// and the names of the volumes of a split container. Every binding constant lives here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"

namespace zk::format {

// ---- Sizes and marks -----------------------------------------------------------------------

inline constexpr std::size_t kHeaderSize = 72;        // ContainerHeader
inline constexpr std::size_t kLegacyHeaderSize = 64;  // early containers without the magic
inline constexpr std::size_t kEntryRecordSize = 52;   // EntryRecord in front of every entry
inline constexpr std::size_t kSegmentHeaderSize = 8;  // start of every continuation volume's data
inline constexpr std::size_t kTrailerSize = 12;       // disguise trailer
inline constexpr std::size_t kPieceSize = 40960;      // raw chunk / stream piece
inline constexpr std::size_t kHeadBytes = 32;         // bytes of a file packed into the head chunk
inline constexpr std::size_t kMinHeadChunk = 16;      // bounds of the head chunk's length byte
inline constexpr std::size_t kMaxHeadChunk = 64;
inline constexpr std::size_t kMaxNameBytes = 512;    // longest entry name a reader accepts
inline constexpr std::size_t kMaxNameChars = 65534;  // longest entry name the record can hold

inline constexpr uint32_t kMagic = 0xCACB;
inline constexpr uint8_t kFirstVolumeMark = 0xC8;
inline constexpr uint8_t kContinuationMark = 0xC9;
inline constexpr uint8_t kVersionUtf16 = 21;  // the only version byte the writer makes
inline constexpr uint32_t kDefaultSplitMiB = 2000;
inline constexpr int32_t kUnlimitedAttempts = -2;  // attempt counter stored for "no limit"
inline constexpr uint8_t kPlatformCode = 2;        // header byte 48: the NT family

// Header offsets.
inline constexpr std::size_t kOffBlockA = 0;
inline constexpr std::size_t kOffBlockB = 16;
inline constexpr std::size_t kOffBlockC = 32;
inline constexpr std::size_t kOffPlatform = 48;
inline constexpr std::size_t kOffRevision = 50;
inline constexpr std::size_t kOffVersion = 51;
inline constexpr std::size_t kOffLayout = 52;
inline constexpr std::size_t kOffPredicted = 56;
inline constexpr std::size_t kOffExtraVolumes = 60;
inline constexpr std::size_t kOffMagic = 64;
inline constexpr std::size_t kOffFolderFlag = 68;
inline constexpr std::size_t kOffVolumeMark = 69;
inline constexpr std::size_t kOffSplitMiB = 70;

// The disguise image: the built-in picture's name and size, and the trailer's tag.
inline constexpr std::u16string_view kBuiltinDisguiseName = u"ZFE4DEFAULT";
inline constexpr std::size_t kBuiltinDisguiseSize = 848;
inline constexpr char kTrailerTag[8] = {'Z', 'F', 'E', '4', 'J', 'P', 'G', '\0'};

// The extension of plain containers, which numbers its continuation volumes without padding.
inline constexpr std::u16string_view kContainerExtension = u".zf4";

using HeaderBytes = std::array<uint8_t, kHeaderSize>;

// ---- Little-endian fields -------------------------------------------------------------------

using le::Load16;
using le::Load32;
using le::Load64;
using le::Store16;
using le::Store32;
using le::Store64;

// ---- Records -------------------------------------------------------------------------------

// The 52-byte record in front of every entry. `payload` covers this entry's payload in the
// current volume: the writer stores 32 bits and a zero word, the chunked reader reads 64.
struct EntryRecord {
  uint64_t size = 0;
  uint64_t payload = 0;
  uint32_t attributes = 0;
  uint32_t continues = 0;
  uint64_t creation_time = 0;
  uint64_t access_time = 0;
  uint64_t write_time = 0;
  uint32_t name_bytes = 0;

  std::array<uint8_t, kEntryRecordSize> Encode() const;
  static EntryRecord Decode(const uint8_t* bytes);
};

// The 8-byte segment header: payload of the current entry in this volume and its continues
// flag.
struct SegmentHeader {
  uint32_t payload = 0;
  uint32_t continues = 0;

  std::array<uint8_t, kSegmentHeaderSize> Encode() const;
  static SegmentHeader Decode(const uint8_t* bytes);
};

// The 12 bytes at the end of every volume of a disguised container.
std::array<uint8_t, kTrailerSize> EncodeTrailer(uint32_t image_length);
// The image length stored in a trailer, or nothing when the bytes are not a trailer.
std::optional<uint32_t> DecodeTrailer(const uint8_t* last12);

// The built-in disguise picture (kBuiltinDisguiseSize bytes).
const uint8_t* BuiltinDisguiseImage();

// The payload a chunked entry of `size` bytes carries over all its volumes when its head
// chunk held `head` bytes (the writer puts min(32, size) there): the rest of the file in
// raw chunks of 40960 bytes, each in padded framing.
uint64_t ChunkedPayloadSize(uint64_t size, uint64_t head = kHeadBytes);

// Whether a continuation volume's header belongs with the first volume's: the fields every
// volume of one set shares (attempt blocks B and C, platform, revision, version, layout,
// predicted count, magic, folder flag, split size) are equal and it is marked 0xC9.
bool SameSetHeader(const HeaderBytes& first, const HeaderBytes& continuation);

// ---- Header key and attempt blocks ----------------------------------------------------------

// The byte repeated 32 times in the header key's pass phrase: the setting "header-key-byte",
// default kDefaultHeaderKeyByte. Writer and reader must agree; containers of other sites open
// only with their value.
inline constexpr uint8_t kDefaultHeaderKeyByte = 0x5A;
uint8_t HeaderKeyByte();

// The 16-byte attempt block encrypted under the header key: 12 zero bytes then the counter.
// Returns false only when the key cannot be made.
bool EncryptAttemptBlock(int32_t counter, uint8_t out[16]);

// Result of decrypting an attempt block.
enum class AttemptBlock { kOk, kCipherFailure, kNotContainer };
// Decrypts block A or C; kNotContainer when its first 12 bytes are not zero.
AttemptBlock DecryptAttemptBlock(const uint8_t in[16], int32_t* counter);

// ---- Volume names ---------------------------------------------------------------------------

// Number of decimal digits of n (1 for 0).
int DigitCount(uint64_t n);
// n in decimal, left-padded with zeros to width.
std::u16string PaddedNumber(uint64_t n, int width);

// The name of continuation volume k (k >= 1) of the container whose first volume is `first`:
// "<stem>.zf4<k>" when the extension is exactly ".zf4", otherwise the text up to the last
// underscore of the file name, "_", k + 1 padded to `width` digits (the digit count of the
// number of volumes), and the extension. Without the magic (64-byte headers) the first
// volume's full path followed by k padded to `width`.
std::u16string ContinuationVolumeName(const std::u16string& first, uint32_t k, int width,
                                      bool has_magic = true);

// The first volume of the set that the continuation volume `path` belongs to: the text up to
// the last underscore of its file name, "_", 1 padded to the digit count of the number after
// that underscore, and the extension. Nothing when the name has no underscore before its
// extension or the number reads as 0.
std::optional<std::u16string> FirstVolumeName(const std::u16string& path);

// The name of volume `index` (0 = first) of a set written with `digits`-wide numbers, after
// renumbering to `new_digits`; new_digits == 0 drops the "_<number>" of a set without
// continuation volumes. Only the number that the writer added is touched.
std::u16string RenumberedVolumeName(const std::u16string& name, int new_digits);

// Position of the extension's full stop in the file name of a path (npos when none), and the
// position of the last separator (npos when none).
std::size_t ExtensionStart(const std::u16string& path);
std::size_t FileNameStart(const std::u16string& path);

}  // namespace zk::format
