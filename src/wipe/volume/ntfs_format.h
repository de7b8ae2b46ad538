// NTFS on-disk records as the volume layer reads and writes them: run lists, update sequence
// fix-ups, the empty file record, parsed attributes and open records. Also the little-endian
// field readers the FAT code shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace zk::volume {

namespace ntfs {

// Attribute type codes.
inline constexpr uint32_t kStandardInformation = 0x10;
inline constexpr uint32_t kAttributeList = 0x20;
inline constexpr uint32_t kFileName = 0x30;
inline constexpr uint32_t kVolumeInformation = 0x70;
inline constexpr uint32_t kData = 0x80;
inline constexpr uint32_t kIndexRoot = 0x90;
inline constexpr uint32_t kIndexAllocation = 0xA0;
inline constexpr uint32_t kBitmap = 0xB0;
inline constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;

// System file record numbers.
inline constexpr uint32_t kMftRecord = 0;
inline constexpr uint32_t kMftMirrRecord = 1;
inline constexpr uint32_t kVolumeRecord = 3;
inline constexpr uint32_t kAttrDefRecord = 4;
inline constexpr uint32_t kRootRecord = 5;
inline constexpr uint32_t kBitmapRecord = 6;
inline constexpr uint32_t kUpCaseRecord = 10;
// Records below this number belong to the file system itself and are never wiped.
inline constexpr uint32_t kFirstUserRecord = 16;

// Update sequence fix-ups protect every 512-byte block of a record, whatever the sector size.
inline constexpr uint32_t kFixupStride = 512;

// Error results of the reader.
inline constexpr int kErrIo = -5;
inline constexpr int kErrNoRoom = -7;
inline constexpr int kErrNoMemory = -12;
inline constexpr int kErrExists = -17;
inline constexpr int kErrInvalid = -22;
inline constexpr int kErrUnsupported = -95;

// Offsets in the file record header.
inline constexpr std::size_t kRecUsaOffset = 0x04;
inline constexpr std::size_t kRecUsaCount = 0x06;
inline constexpr std::size_t kRecSequence = 0x10;
inline constexpr std::size_t kRecFirstAttr = 0x14;
inline constexpr std::size_t kRecFlags = 0x16;
inline constexpr std::size_t kRecBytesInUse = 0x18;
inline constexpr std::size_t kRecBytesAllocated = 0x1C;
inline constexpr std::size_t kRecBaseRecord = 0x20;
// Offset of the update sequence array in records this layer writes.
inline constexpr uint16_t kEmptyRecordUsaOffset = 0x2A;

// One run of a non-resident attribute: first cluster (-1 for a hole) and length in clusters.
struct Run {
  int64_t lcn = -1;
  uint64_t length = 0;
};
// Runs are never held beyond this many (16 MiB of run array).
inline constexpr std::size_t kMaxRuns = (16u << 20) / sizeof(Run);

// Decodes the mapping pairs at p (len bytes) of an attribute extent covering firstVcn..lastVcn
// and appends its runs. The runs already held must cover exactly firstVcn clusters. Length
// fields of 1 to 4 bytes, offset fields of 0 (hole) to 4 bytes, all signed; cluster numbers
// must stay in 0..2^31-1. Returns 0 or kErrInvalid.
int DecodeRunList(const uint8_t* p, std::size_t len, uint64_t firstVcn, uint64_t lastVcn,
                  std::vector<Run>& runs);

// Checks and removes the fix-ups of a record read from disk: magic ("FILE" or "INDX"), the
// array inside the record, (count - 1) × 512 == size when size is given (nonzero), and every
// protected block ending in the update sequence number. False when any check fails.
bool RemoveFixups(uint8_t* rec, std::size_t size, const char magic[4], std::size_t expectSize);

// Inserts fix-ups before writing: increments the update sequence number (0xFFFF and 0 become
// 1), saves the last two bytes of every 512-byte block and replaces them with it. False when
// the array does not fit the record.
bool InsertFixups(uint8_t* rec, std::size_t size);

// Fills buf (recordSize bytes) with fill and writes the empty, not-in-use file record into it,
// with update sequence number 2 before fix-ups.
void BuildEmptyRecord(uint8_t* buf, uint32_t recordSize, uint8_t fill);

// A parsed attribute of an open record.
struct Attribute {
  uint32_t type = 0;
  std::u16string name;
  uint16_t instance = 0;
  uint16_t flags = 0;  // 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
  bool resident = true;
  // resident
  std::vector<uint8_t> value;
  bool indexed = false;
  // non-resident
  uint64_t allocatedSize = 0;
  uint64_t dataSize = 0;
  uint64_t initializedSize = 0;
  uint64_t compressedSize = 0;
  uint16_t compressionUnit = 0;
  uint64_t lastVcn = 0;
  std::vector<Run> runs;
  uint64_t RunClusters() const {
    uint64_t n = 0;
    for (const Run& r : runs) n += r.length;
    return n;
  }
};

// An open file record: its attributes, with those of its extension records merged in.
struct Record {
  uint32_t number = 0;
  uint16_t sequence = 0;
  std::vector<Attribute> attributes;
  std::vector<uint32_t> merged;  // extension records already merged
  std::vector<uint8_t> buffer;
};

// Which attributes of an extension record an attribute list asks for.
struct ListEntryFilter {
  struct Want {
    uint32_t type;
    std::u16string name;
    uint16_t instance;
  };
  std::vector<Want> wants;
};

// A transfer request: direction, buffer and length; length holds the bytes moved on return.
struct Transfer {
  bool write = false;
  uint8_t* buffer = nullptr;
  std::size_t length = 0;
};

}  // namespace ntfs
}  // namespace zk::volume
