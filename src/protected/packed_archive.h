// The ".pt$" packed archive: entries (a 588-byte header, then the coder's stream), a directory
// of 516-byte records (newest entry first) and a 292-byte trailer with the creation time, an
// adjusted signature and the entry count. Archives are reached through 16-bit handles kept in
// a process-wide table; the protected-file writer packs exactly one file per archive.
//
// Not thread-safe: the handle table and the coders are used on the host's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace zk::protect {

// ---- Format ----------------------------------------------------------------------------

inline constexpr std::size_t kEntryHeaderSize = 588;
inline constexpr std::size_t kDirectoryRecordSize = 516;
inline constexpr std::size_t kArchiveTrailerSize = 292;
// The size check counts this many bytes per earlier entry (not the directory record's 516).
inline constexpr uint64_t kSizeCheckPerEntry = 520;
inline constexpr uint64_t kArchiveLimit = 0x7FFFFFFF;
inline constexpr uint32_t kArchiveMethod = 1;

// Entry header offsets.
inline constexpr std::size_t kEhIndex = 0;
inline constexpr std::size_t kEhOffset = 4;
inline constexpr std::size_t kEhMethod = 8;
inline constexpr std::size_t kEhCompressed = 12;
inline constexpr std::size_t kEhAttributes = 16;
inline constexpr std::size_t kEhCreation = 20;
inline constexpr std::size_t kEhAccess = 36;
inline constexpr std::size_t kEhWrite = 52;
inline constexpr std::size_t kEhSize = 68;
inline constexpr std::size_t kEhName = 72;
inline constexpr std::size_t kTimeTextField = 16;
inline constexpr std::size_t kEhNameField = kEntryHeaderSize - kEhName;  // 516 bytes, UTF-16LE
// Directory record: the name in 512 bytes, then the entry offset.
inline constexpr std::size_t kDrNameField = 512;
inline constexpr std::size_t kDrOffset = 512;
// Trailer offsets.
inline constexpr std::size_t kTrTime = 0;
inline constexpr std::size_t kTrSignature = 16;
inline constexpr std::size_t kTrCount = 288;
inline constexpr char kArchiveSignature[10] = {'K', 'Q', 'X', '_', 'm', 'k', '_', 'P', 'E', 'L'};
// Longest entry name kept in a directory node, in UTF-16 code units.
inline constexpr std::size_t kMaxEntryNameChars = 255;

static_assert(kEhName + kEhNameField == kEntryHeaderSize);
static_assert(kDrOffset + 4 == kDirectoryRecordSize);
static_assert(kTrCount + 4 == kArchiveTrailerSize);

// The archive's own error codes (the coder's codes of archive_coder.h are among them).
enum PackedArchiveError : int {
  kPaOk = 0,
  kPaCannotOpen = 3,    // the archive or the output file cannot be opened or created
  kPaSourceOpen = 4,    // a source file cannot be opened
  kPaSourceStatus = 7,  // the status (times, size, attributes) of a source cannot be read
  kPaWriteFailed = 8,   // writing compressed or restored data failed
  kPaNoPath = 11,       // no archive path given
  kPaNoEntry = 12,      // no name given, or no entry with that name
  kPaBadMethod = 13,    // the entry's method is not 1
  kPaCancelled = 14,    // cancelled through the host progress window
  kPaShortRead = 16,    // a header, directory record or trailer cannot be read whole
  kPaTooLarge = 19,     // the archive would exceed the 2 GiB limit
};

// What OpenArchiveFor* return when there is no handle.
inline constexpr int32_t kNoArchive = -1;

// The archive's time text "%04i%02i%02i%02i%02i%02i" of a FILETIME in local time (14 digits).
std::string ArchiveTimeText(uint64_t file_time);
// Parses such a text back as local time (daylight saving decided by the system); 0 when the
// text is not 14 digits of a valid date.
uint64_t ParseArchiveTimeText(const char* text, std::size_t field);

// Fills the 292-byte trailer for the time text and entry count, signature adjusted.
void BuildArchiveTrailer(std::string_view time_text, uint32_t entries, uint8_t* trailer);
// Whether the trailer's signature matches its time bytes.
bool CheckArchiveSignature(const uint8_t* trailer);

// ---- Operations -------------------------------------------------------------------------

// Opens (creating, not truncating) an archive to build anew; -1 when the path does not end in
// ".pt$" (any case), cannot be opened or the handle table is used up.
int32_t OpenArchiveForWrite(std::u16string_view path);
// Opens an existing archive: checks the trailer's signature and reads the directory. -1 on any
// failure (the last error is then lost with the object).
int32_t OpenArchiveForRead(std::u16string_view path);
// Compresses the source file into the archive as a new entry; returns an error code.
int AddToArchive(int32_t handle, std::u16string_view source);
// Restores the entry named after the last component of `name` to `name` (or, with a folder,
// to the name's relative part inside it; a part that climbs out with ".." is refused with 12).
int ExtractFromArchive(int32_t handle, std::u16string_view name, std::u16string_view folder = {});
// The last error code of an open archive, or kPaNoPath for an unknown handle.
int LastArchiveError(int32_t handle);
// Releases the handle; an archive that holds no entry is deleted.
void CloseArchive(int32_t handle);

// Open for writing, add, close. True on success.
bool PackFile(std::u16string_view source, std::u16string_view archive);
// Open for reading, extract to `target`, close. True on success.
bool UnpackFile(std::u16string_view archive, std::u16string_view target);
// Open for reading, decompress the entry named after the last component of `name` into the
// open file `out` (times and attributes are the caller's to set), close. True on success.
bool UnpackFileInto(std::u16string_view archive, std::u16string_view name, platform::File& out);

}  // namespace zk::protect
