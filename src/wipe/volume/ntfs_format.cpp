// NTFS record codecs: mapping pairs, update sequence fix-ups, the empty file record.
#include "wipe/volume/ntfs_format.h"

namespace zk::volume::ntfs {

namespace {

// A little-endian signed field of n bytes (1 to 4), sign-extended.
int64_t SignedField(const uint8_t* p, unsigned n) {
  // Needs n of at least 1, since the top bit of the last byte is the sign; n up to 4 keeps the
  // shifts within 64 bits. The single byte 0xF0 gives -16.
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  if (p[n - 1] & 0x80) v |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(v);
}

}  // namespace

// Appends to runs, which must already cover exactly the clusters before firstVcn, so the pieces of
// a split list are decoded in order. After an error runs may hold part of the new piece.
int DecodeRunList(const uint8_t* p, std::size_t len, uint64_t firstVcn, uint64_t lastVcn,
                  std::vector<Run>& runs) {
  uint64_t vcn = 0;
  for (const Run& r : runs) vcn += r.length;
  if (vcn != firstVcn || lastVcn < firstVcn) return kErrInvalid;
  int64_t lcn = 0;
  std::size_t i = 0;
  while (vcn <= lastVcn) {
    if (i >= len) return kErrInvalid;
    uint8_t head = p[i++];
    if (head == 0) break;
    // The low half of the header is the size of the length field, the high half that of the
    // offset. Bytes 21 10 00 02 give 16 clusters at 512; 11 08 F0 after them gives 8 clusters at
    // 512 - 16 = 496.
    unsigned lenSize = head & 0x0F, offSize = head >> 4;
    if (lenSize < 1 || lenSize > 4 || offSize > 4 || len - i < lenSize + offSize) return kErrInvalid;
    int64_t length = SignedField(p + i, lenSize);
    i += lenSize;
    if (length <= 0) return kErrInvalid;
    Run run;
    run.length = static_cast<uint64_t>(length);
    // Without an offset field the run is sparse: it has no place on the volume, and lcn stays, so
    // the next offset counts from the last run that had one.
    if (offSize > 0) {
      lcn += SignedField(p + i, offSize);
      i += offSize;
      if (lcn < 0 || lcn > 0x7FFFFFFF || static_cast<uint64_t>(lcn) + run.length > (uint64_t{1} << 31))
        return kErrInvalid;
      run.lcn = lcn;
    }
    if (runs.size() >= kMaxRuns) return kErrInvalid;
    runs.push_back(run);
    vcn += run.length;
  }
  return 0;
}

// Checks every block before changing any, so a refused record is left as it was. An expectSize of
// 0 accepts whatever size the record states.
bool RemoveFixups(uint8_t* rec, std::size_t size, const char magic[4], std::size_t expectSize) {
  if (size < 0x30 || std::memcmp(rec, magic, 4) != 0) return false;
  std::size_t usaOff = le::Load16(rec + kRecUsaOffset), count = le::Load16(rec + kRecUsaCount);
  if (count < 2 || usaOff % 2 != 0 || usaOff < 0x28 || usaOff + 2 * count > size) return false;
  // The count includes the sequence number itself, so 3 means two blocks.
  std::size_t blocks = count - 1;
  if (blocks * kFixupStride > size) return false;
  if (expectSize != 0 && blocks * kFixupStride != expectSize) return false;
  const uint8_t* usn = rec + usaOff;
  for (std::size_t b = 0; b < blocks; ++b) {
    uint8_t* tail = rec + (b + 1) * kFixupStride - 2;
    // A tail that differs from the sequence number shows a block that was not written together
    // with the others.
    if (tail[0] != usn[0] || tail[1] != usn[1]) return false;
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    uint8_t* tail = rec + (b + 1) * kFixupStride - 2;
    tail[0] = rec[usaOff + 2 * (b + 1)];
    tail[1] = rec[usaOff + 2 * (b + 1) + 1];
  }
  return true;
}

// The reverse of RemoveFixups, for a record about to be written. Running it twice in a row would
// save the sequence number in place of the real tail bytes and lose them.
bool InsertFixups(uint8_t* rec, std::size_t size) {
  std::size_t usaOff = le::Load16(rec + kRecUsaOffset), count = le::Load16(rec + kRecUsaCount);
  if (count < 2 || usaOff % 2 != 0 || usaOff < 0x28 || usaOff + 2 * count > size ||
      (count - 1) * kFixupStride > size)
    return false;
  uint16_t usn = le::Load16(rec + usaOff);
  // Changes the number on each write, passing over 0 and 0xFFFF: 5 becomes 6, 0xFFFF becomes 1.
  usn = (usn == 0xFFFF || usn == 0) ? 1 : static_cast<uint16_t>(usn + 1);
  le::Store16(rec + usaOff, usn);
  for (std::size_t b = 0; b + 1 < count; ++b) {
    uint8_t* tail = rec + (b + 1) * kFixupStride - 2;
    rec[usaOff + 2 * (b + 1)] = tail[0];
    rec[usaOff + 2 * (b + 1) + 1] = tail[1];
    le::Store16(tail, usn);
  }
  return true;
}

void BuildEmptyRecord(uint8_t* buf, uint32_t recordSize, uint8_t fill) {
  // The fill byte is overwritten everywhere: the empty record is zero beyond its header.
  std::memset(buf, fill, recordSize);
  std::memset(buf, 0, recordSize);
  const uint16_t usaCount = static_cast<uint16_t>(recordSize / kFixupStride + 1);
  // The end mark starts at the next multiple of 8 after the update sequence array: an array ending
  // at 54 puts it at 56, and the bytes in use are then 64.
  const uint16_t first = static_cast<uint16_t>((kEmptyRecordUsaOffset + 2 * usaCount + 7) & ~7u);
  std::memcpy(buf, "FILE", 4);
  le::Store16(buf + kRecUsaOffset, kEmptyRecordUsaOffset);
  le::Store16(buf + kRecUsaCount, usaCount);
  le::Store16(buf + kRecFirstAttr, first);
  le::Store32(buf + kRecBytesInUse, first + 8u);
  le::Store32(buf + kRecBytesAllocated, recordSize);
  le::Store16(buf + kEmptyRecordUsaOffset, 2);
  le::Store32(buf + first, kEndOfAttributes);
}

}  // namespace zk::volume::ntfs
