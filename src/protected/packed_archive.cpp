// The ".pt$" packed archive and its handle table.
#include "protected/packed_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/strings.h"
#include "progress/progress.h"
#include "protected/archive_coder.h"

namespace zk::protect {
namespace {

using platform::File;
using platform::OpenMode;
using platform::SeekFrom;

// UTF-16 name <-> zero-terminated UTF-16LE field.
void PutName(uint8_t* field, std::size_t field_bytes, std::u16string_view name) {
  // Clearing the whole field first leaves a terminator and no stale bytes after the name. One unit
  // is reserved for that terminator: a 64-byte field takes at most 31 units, and longer names are
  // cut.
  std::memset(field, 0, field_bytes);
  const std::size_t n = std::min(name.size(), field_bytes / 2 - 1);
  for (std::size_t i = 0; i < n; ++i) {
    field[2 * i] = static_cast<uint8_t>(name[i]);
    field[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
}
std::u16string GetName(const uint8_t* field, std::size_t field_bytes) {
  std::u16string name;
  // Stops at the zero unit or at the end of the field, so a field without a terminator is not read
  // past its end.
  for (std::size_t i = 0; i + 1 < field_bytes; i += 2) {
    const char16_t c = static_cast<char16_t>(field[i] | field[i + 1] << 8);
    if (c == 0) break;
    name.push_back(c);
  }
  // The same cut AddToArchive applies, so names read back obey the limit of names that were added.
  if (name.size() > kMaxEntryNameChars) name.resize(kMaxEntryNameChars);
  return name;
}

// Compares the last four units, folding only ASCII capitals, so "A.PT$" passes. The length test
// comes first because the index below would wrap for a shorter path.
bool HasArchiveSuffix(std::u16string_view path) {
  static constexpr char16_t kSuffix[] = u".pt$";
  if (path.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char16_t c = path[path.size() - 4 + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != kSuffix[i]) return false;
  }
  return true;
}

// The coder's link to the host progress window. Pumping the host for every coded symbol
// would cost more than the coding, so the window is polled once per kPollEvery symbols.
ArchiveProgress HostProgress(bool steps) {
  constexpr unsigned kPollEvery = 1024;
  // Shared rather than captured by value, so copies of the callback go on with one count. The
  // first poll of the host falls on call 1024.
  auto counter = std::make_shared<unsigned>(0);
  ArchiveProgress p;
  p.cancel_requested = [counter] {
    if (++*counter % kPollEvery != 0) return false;
    return progress::HostCheckStatus() != 0;
  };
  // Only packing moves the progress position; extraction passes false and merely polls for
  // cancellation.
  if (steps) p.step = [] { progress::HostShowPos(); };
  return p;
}

// One directory entry: the stored name and the file offset of the entry's header.
struct DirectoryNode {
  std::u16string name;
  uint32_t offset = 0;
};

// The state behind one handle. The header member is a work area that each add or extraction
// overwrites, so its content belongs to the latest entry handled.
struct PackedArchive {
  int error = kPaOk;
  std::array<uint8_t, kArchiveTrailerSize> trailer{};
  // The front node is the entry that ends last in the file, which is how AddToArchive finds the
  // place for the next one.
  std::deque<DirectoryNode> nodes;  // newest first
  std::array<uint8_t, kEntryHeaderSize> header{};
  std::u16string path;
  File file;
  std::unique_ptr<ArchiveEncoder> encoder;
  std::unique_ptr<ArchiveDecoder> decoder;
  std::string message;
  bool writing = false;

  // The count lives only in the trailer bytes, so the number used here and the one written to the
  // file cannot drift apart.
  uint32_t Count() const { return le::Load32(&trailer[kTrCount]); }
  void SetCount(uint32_t n) { le::Store32(&trailer[kTrCount], n); }
};

// The process-wide table; handles are never reused while the process runs.
std::map<int32_t, std::unique_ptr<PackedArchive>>& Table() {
  static std::map<int32_t, std::unique_ptr<PackedArchive>> table;
  return table;
}
uint16_t g_last_handle = 0;

// The pointer stays valid until CloseArchive erases the handle; other insertions into the map do
// not move the archive.
PackedArchive* Find(int32_t handle) {
  auto it = Table().find(handle);
  return it == Table().end() ? nullptr : it->second.get();
}

int32_t Enter(std::unique_ptr<PackedArchive> archive) {
  // Handles run from 1 to 0xFFFE. After that each open fails, even if earlier handles were closed,
  // and the 16-bit counter never wraps.
  if (g_last_handle >= 0xFFFE) return kNoArchive;  // 0xFFFF means "no handle"
  const int32_t h = ++g_last_handle;
  Table()[h] = std::move(archive);
  return h;
}

bool ReadAt(File& f, uint64_t offset, uint8_t* out, std::size_t n) {
  return f.Seek(static_cast<int64_t>(offset)).ok() && f.ReadExact(out, n).ok();
}

std::unique_ptr<PackedArchive> OpenFile(std::u16string_view path) {
  if (path.empty() || !HasArchiveSuffix(path)) return nullptr;
  auto archive = std::make_unique<PackedArchive>();
  archive->path = std::u16string(path);
  archive->writing = true;
  // Created when missing, never truncated here: the writer cuts the file after its trailer.
  if (!platform::Exists(path)) {
    auto made = File::Open(path, OpenMode::kWriteCreateNew);
    if (!made.ok() || !made->Close().ok()) return nullptr;
  }
  // Reading is needed as well as writing, because AddToArchive reads the previous entry's header
  // back.
  auto rw = File::Open(path, OpenMode::kReadWrite);
  if (!rw.ok()) return nullptr;
  archive->file = std::move(rw.value());
  return archive;
}

}  // namespace

// Gives local time as 14 digits: 5 March 2024, 07:08:09 becomes 20240305070809. If localtime
// fails, the zeroed tm gives 19000100000000, which ParseArchiveTimeText turns into 0 because its
// day is 0.
std::string ArchiveTimeText(uint64_t file_time) {
  const platform::UnixTime u = platform::UnixFromFileTime(file_time);
  std::time_t t = static_cast<std::time_t>(u.seconds);
  std::tm tm{};
  // Single-threaded by design (see the header), so the shared buffer of localtime is fine.
  if (const std::tm* p = std::localtime(&t)) tm = *p;
  char text[32];
  std::snprintf(text, sizeof text, "%04i%02i%02i%02i%02i%02i", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Cut to 14 characters because callers copy the text by its length into fixed fields.
  return std::string(text, std::min<std::size_t>(std::strlen(text), 14));
}

// The inverse of ArchiveTimeText. It reads exactly 14 digits and needs no terminator; a short
// field, a non-digit or a value out of range gives 0.
uint64_t ParseArchiveTimeText(const char* text, std::size_t field) {
  if (field < 14) return 0;
  int v[6] = {};
  static constexpr int kWidth[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int k = 0; k < 6; ++k) {
    for (int d = 0; d < kWidth[k]; ++d, ++at) {
      if (text[at] < '0' || text[at] > '9') return 0;
      v[k] = v[k] * 10 + (text[at] - '0');
    }
  }
  // Seconds up to 61 are accepted, as in the C library's tm. The day is not checked against the
  // month: mktime turns 31 February 2024 into 2 March.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 61) return 0;
  std::tm tm{};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  // The text does not say whether daylight saving time applied, so mktime has to work it out for
  // the date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return 0;
  return platform::FileTimeFromUnix(static_cast<int64_t>(t), 0);
}

// Fills a trailer whose signature bytes are shifted by a checksum of its first 15 bytes. The count
// goes in after the sum is taken, and SetCount later changes it without renewing the signature.
void BuildArchiveTrailer(std::string_view time_text, uint32_t entries, uint8_t* trailer) {
  std::memset(trailer, 0, kArchiveTrailerSize);
  std::memcpy(trailer + kTrTime, time_text.data(), std::min<std::size_t>(time_text.size(), 14));
  uint8_t sum = 0;
  // The sum wraps at 256. The digits 20240101000000 add up to 682, which leaves 170.
  for (std::size_t i = 0; i < 15; ++i) sum = static_cast<uint8_t>(sum + trailer[i]);
  for (std::size_t i = 0; i < sizeof kArchiveSignature; ++i)
    trailer[kTrSignature + i] = static_cast<uint8_t>(kArchiveSignature[i] + sum);
  le::Store32(trailer + kTrCount, entries);
}

// Undoes the shift made by BuildArchiveTrailer. With a sum of 170, a signature byte of 0x50 is
// stored as 0xFA, and subtracting 170 modulo 256 gives 0x50 again. A changed byte that alters the
// sum therefore breaks the signature.
bool CheckArchiveSignature(const uint8_t* trailer) {
  uint8_t sum = 0;
  for (std::size_t i = 0; i < 15; ++i) sum = static_cast<uint8_t>(sum + trailer[i]);
  for (std::size_t i = 0; i < sizeof kArchiveSignature; ++i)
    if (static_cast<uint8_t>(trailer[kTrSignature + i] - sum) != static_cast<uint8_t>(kArchiveSignature[i]))
      return false;
  return true;
}

// Starts with an empty directory even if the file already has content, so the first entry goes to
// offset 0. Nothing is written to an existing file until AddToArchive runs.
int32_t OpenArchiveForWrite(std::u16string_view path) try {
  auto archive = OpenFile(path);
  if (!archive) return kNoArchive;
  // The trailer keeps the time of opening; later adds change only its count.
  BuildArchiveTrailer(ArchiveTimeText(platform::FileTimeNow()), 0, archive->trailer.data());
  return Enter(std::move(archive));
} catch (const std::bad_alloc&) {
  return kNoArchive;
}

int32_t OpenArchiveForRead(std::u16string_view path) try {
  if (path.empty() || !HasArchiveSuffix(path) || !platform::Exists(path)) return kNoArchive;
  auto opened = File::Open(path, OpenMode::kRead);
  if (!opened.ok()) return kNoArchive;
  auto archive = std::make_unique<PackedArchive>();
  archive->path = std::u16string(path);
  archive->file = std::move(opened.value());
  auto size = archive->file.Size();
  // Ensures that the subtractions of the trailer size below cannot wrap.
  if (!size.ok() || *size < kArchiveTrailerSize) return kNoArchive;
  if (!ReadAt(archive->file, *size - kArchiveTrailerSize, archive->trailer.data(), kArchiveTrailerSize))
    return kNoArchive;
  if (!CheckArchiveSignature(archive->trailer.data())) return kNoArchive;
  // Widened to 64 bits so that the product with the record size cannot overflow in the check
  // below.
  const uint64_t count = archive->Count();
  // The count is outside input: the directory must fit in the file.
  if (count * kDirectoryRecordSize > *size - kArchiveTrailerSize) return kNoArchive;
  uint8_t record[kDirectoryRecordSize];
  for (uint64_t i = 1; i <= count; ++i) {
    // Walks backwards from the trailer, where the oldest record lies. For three entries the file
    // holds 3, 2, 1; they are read as 1, 2, 3, and push_front restores the order 3, 2, 1.
    if (!ReadAt(archive->file, *size - kArchiveTrailerSize - kDirectoryRecordSize * i, record, sizeof record))
      return kNoArchive;
    archive->nodes.push_front({GetName(record, kDrNameField), le::Load32(record + kDrOffset)});
  }
  return Enter(std::move(archive));
} catch (const std::bad_alloc&) {
  return kNoArchive;
}

// Appends one file as the newest entry. The order is: provisional header, compressed data, final
// header, then directory and trailer. The new entry starts where the old directory stood, so the
// directory is written anew after each add.
int AddToArchive(int32_t handle, std::u16string_view source) try {
  PackedArchive* a = Find(handle);
  if (!a) return kPaNoPath;
  auto opened = File::Open(source, OpenMode::kRead);
  if (!opened.ok()) return a->error = kPaSourceOpen;
  File src = std::move(opened.value());

  DirectoryNode node;
  node.name = std::u16string(platform::AfterLastSeparator(source));
  if (node.name.size() > kMaxEntryNameChars) node.name.resize(kMaxEntryNameChars);
  if (!a->nodes.empty()) {
    // The previous entry's compressed length is kept in its header in the file, not in the node,
    // so it is read back to find where that entry ends.
    uint8_t prev[kEntryHeaderSize];
    if (!ReadAt(a->file, a->nodes.front().offset, prev, sizeof prev)) return a->error = kPaShortRead;
    // Computed in 64 bits so the limit is tested before the value is narrowed to the 32-bit
    // offset.
    const uint64_t next =
        uint64_t{a->nodes.front().offset} + kEntryHeaderSize + le::Load32(prev + kEhCompressed);
    if (next > kArchiveLimit) return a->error = kPaTooLarge;
    node.offset = static_cast<uint32_t>(next);
  }

  auto size = src.Size();
  auto times = platform::GetFileTimes(source);
  const uint32_t attributes = platform::GetFileAttributes(source);
  if (!size.ok() || !times.ok() || attributes == platform::kInvalidFileAttributes)
    return a->error = kPaSourceStatus;

  const uint32_t index = a->Count();
  // An estimate made before any writing, using the uncompressed size. Testing the size alone first
  // keeps the sum from overflowing; the real compressed length is checked again after coding.
  if (*size > kArchiveLimit ||
      uint64_t{index} * kSizeCheckPerEntry + node.offset + *size + kArchiveTrailerSize > kArchiveLimit)
    return a->error = kPaTooLarge;

  auto& h = a->header;
  h.fill(0);
  le::Store32(&h[kEhIndex], index);
  le::Store32(&h[kEhOffset], node.offset);
  le::Store32(&h[kEhMethod], kArchiveMethod);
  le::Store32(&h[kEhCompressed], 0);
  // Only the low eight attribute bits are recorded, and extraction hands just these to Commit.
  le::Store32(&h[kEhAttributes], attributes & 0xFF);
  const std::string created = ArchiveTimeText(times->creation);
  const std::string accessed = ArchiveTimeText(times->last_access);
  const std::string written = ArchiveTimeText(times->last_write);
  // The texts are copied without a terminator; the fill above has already zeroed the rest of each
  // field.
  std::memcpy(&h[kEhCreation], created.data(), created.size());
  std::memcpy(&h[kEhAccess], accessed.data(), accessed.size());
  std::memcpy(&h[kEhWrite], written.data(), written.size());
  le::Store32(&h[kEhSize], static_cast<uint32_t>(*size));
  PutName(&h[kEhName], kEhNameField, node.name);

  a->SetCount(index + 1);
  a->nodes.push_front(node);
  // Takes the entry out of the list and the count again. Bytes already written stay in the file,
  // but the next add computes the same offset and overwrites them.
  auto undo = [&](int code) {
    a->nodes.pop_front();
    a->SetCount(index);
    return a->error = code;
  };

  // The compressed length is still 0 here. This write also leaves the file position just behind
  // the header, where the coder's output must begin.
  if (!a->file.Seek(node.offset).ok() || !a->file.Write(h.data(), h.size()).ok()) return undo(kPaWriteFailed);
  // Created on the first add and kept for later ones on the same handle.
  if (!a->encoder) a->encoder = std::make_unique<ArchiveEncoder>();
  const ArchiveReadFn read = [&](uint8_t* buffer, std::size_t capacity) -> int64_t {
    auto got = src.Read(buffer, capacity);
    // A failed read becomes -1, so the coder can tell it from a count of bytes read.
    return got.ok() ? static_cast<int64_t>(*got) : -1;
  };
  const ArchiveWriteFn write = [&](const uint8_t* data, std::size_t n) {
    return a->file.Write(data, n).ok();
  };
  uint64_t compressed = 0;
  int rc = a->encoder->Compress(read, *size, write, HostProgress(true), &compressed);
  src.Close().ok();
  // Data that does not compress can come out longer than its source, so the earlier estimate does
  // not settle the limit.
  if (rc == kArchiveOk && node.offset + kEntryHeaderSize + compressed > kArchiveLimit) rc = kPaTooLarge;
  if (rc != kArchiveOk) return undo(rc);
  le::Store32(&h[kEhCompressed], static_cast<uint32_t>(compressed));
  // The same header again, now with the true compressed length, which readers and the next add
  // rely on.
  if (!a->file.Seek(node.offset).ok() || !a->file.Write(h.data(), h.size()).ok()) return undo(kPaWriteFailed);

  // Directory (newest first) and trailer after the newest entry; the file ends there.
  std::vector<uint8_t> tail(a->nodes.size() * kDirectoryRecordSize + kArchiveTrailerSize, 0);
  std::size_t at = 0;
  for (const auto& n : a->nodes) {
    PutName(&tail[at], kDrNameField, n.name);
    le::Store32(&tail[at + kDrOffset], n.offset);
    at += kDirectoryRecordSize;
  }
  // The trailer already carries the new count, because SetCount changed these bytes before
  // compression started.
  std::memcpy(&tail[at], a->trailer.data(), kArchiveTrailerSize);
  const uint64_t end = uint64_t{node.offset} + kEntryHeaderSize + compressed;
  // Readers look for the trailer at the very end of the file, so the remains of a longer earlier
  // file must be cut off or they would hide it.
  if (!a->file.Seek(static_cast<int64_t>(end)).ok() || !a->file.Write(tail.data(), tail.size()).ok() ||
      !a->file.Truncate().ok())
    return undo(kPaWriteFailed);
  return a->error = kPaOk;
} catch (const std::bad_alloc&) {
  return kArchiveNoTables;
}

namespace {
int DecompressNode(PackedArchive* a, const DirectoryNode& node, File& out);
}  // namespace

// The name does two jobs: its last component selects the entry, and the whole of it gives the
// output path, below the folder if one is given and as it stands if not.
int ExtractFromArchive(int32_t handle, std::u16string_view name, std::u16string_view folder) try {
  PackedArchive* a = Find(handle);
  if (!a) return kPaNoPath;
  if (name.empty()) return a->error = kPaNoEntry;
  const std::u16string_view base = platform::AfterLastSeparator(name);
  const DirectoryNode* node = nullptr;
  // The search runs from the newest entry, so if a name was added twice the later one is
  // extracted.
  for (const auto& n : a->nodes)
    if (n.name == base) {
      node = &n;
      break;
    }
  if (!node) return a->error = kPaNoEntry;

  std::u16string out_path(name);
  if (!folder.empty()) {
    // The relative part: without a drive prefix ("X:") and leading separators; it may not
    // climb out of the folder.
    std::u16string_view rel = name;
    if (rel.size() >= 2 && rel[1] == u':') rel.remove_prefix(2);
    while (!rel.empty() && (platform::IsPathSeparator(rel.front()) || rel.front() == u'\\'))
      rel.remove_prefix(1);
    std::size_t start = 0;
    // Compares whole components: "a/../b" is refused, while "a..b" passes as an ordinary name.
    // Both separator kinds are split on, whatever the platform uses.
    while (start <= rel.size()) {
      std::size_t end = start;
      while (end < rel.size() && !platform::IsPathSeparator(rel[end]) && rel[end] != u'\\') ++end;
      if (rel.substr(start, end - start) == u"..") return a->error = kPaNoEntry;
      start = end + 1;
    }
    out_path = platform::JoinPath(folder, rel);
  }

  // Written beside out_path and moved over it once whole, with its times and attributes: a
  // failed or cancelled extraction leaves what was there.
  auto created = platform::OutputFile::Create(out_path, folder);
  if (!created.ok()) return a->error = kPaCannotOpen;
  platform::OutputFile output = std::move(created.value());
  int rc = DecompressNode(a, *node, output.file());
  if (rc == kArchiveOk) {
    // DecompressNode has just loaded this entry's header here, so the times and attributes must be
    // taken before another entry is handled.
    const auto& h = a->header;
    platform::FileTimes t;
    t.creation = ParseArchiveTimeText(reinterpret_cast<const char*>(&h[kEhCreation]), kTimeTextField);
    t.last_access = ParseArchiveTimeText(reinterpret_cast<const char*>(&h[kEhAccess]), kTimeTextField);
    t.last_write = ParseArchiveTimeText(reinterpret_cast<const char*>(&h[kEhWrite]), kTimeTextField);
    if (!output.Commit(t, le::Load32(&h[kEhAttributes])).ok()) rc = kPaWriteFailed;
  }
  return a->error = rc;
} catch (const std::bad_alloc&) {
  return kArchiveNoTables;
}

namespace {

// Decompresses the entry of node into out; the coder's or the archive's error code.
int DecompressNode(PackedArchive* a, const DirectoryNode& n, File& out) {
  const DirectoryNode* node = &n;
  auto& h = a->header;
  // Replaces the header of whichever entry was handled before; ExtractFromArchive relies on
  // finding this one there afterwards.
  if (!ReadAt(a->file, node->offset, h.data(), h.size())) return kPaShortRead;
  if (le::Load32(&h[kEhMethod]) != kArchiveMethod) return kPaBadMethod;
  const uint64_t compressed = le::Load32(&h[kEhCompressed]);
  const uint64_t size = le::Load32(&h[kEhSize]);
  if (!a->file.Seek(node->offset + kEntryHeaderSize).ok()) return kPaShortRead;
  if (!a->decoder) a->decoder = std::make_unique<ArchiveDecoder>();
  // Counts down the entry's compressed bytes so the coder cannot read into the next entry or the
  // directory. With 100 bytes left and a capacity of 4096, it gets at most 100, and 0 once they
  // are used up.
  uint64_t left = compressed;
  const ArchiveReadFn read = [&](uint8_t* buffer, std::size_t capacity) -> int64_t {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(capacity, left));
    if (n == 0) return 0;
    auto got = a->file.Read(buffer, n);
    if (!got.ok()) return -1;
    left -= *got;
    return static_cast<int64_t>(*got);
  };
  const ArchiveWriteFn write = [&](const uint8_t* data, std::size_t count) {
    return out.Write(data, count).ok();
  };
  int rc = a->decoder->Decompress(read, compressed, size, write, HostProgress(false));
  a->message = rc == kArchiveOk ? "" : "the entry could not be restored (code " + std::to_string(rc) + ")";
  return rc;
}

}  // namespace

// Reports the result kept by the last add or extraction on the handle. An unknown or closed handle
// gives kPaNoPath, the same code those calls return for it.
int LastArchiveError(int32_t handle) {
  PackedArchive* a = Find(handle);
  return a ? a->error : kPaNoPath;
}

void CloseArchive(int32_t handle) {
  auto it = Table().find(handle);
  if (it == Table().end()) return;
  PackedArchive& a = *it->second;
  // Closed before the possible deletion below, since some platforms do not delete a file that is
  // still open.
  a.file.Close().ok();
  // An archive being built that never received an entry is removed; one opened for reading
  // is the caller's file and stays.
  if (a.writing && a.Count() == 0) platform::DeleteFile(a.path).ok();
  Table().erase(it);
}

// Makes an archive with a single entry. The handle is closed whether or not the add succeeded, and
// closing removes the file if the add was undone.
bool PackFile(std::u16string_view source, std::u16string_view archive) {
  const int32_t h = OpenArchiveForWrite(archive);
  if (h == kNoArchive) return false;
  const int rc = AddToArchive(h, source);
  CloseArchive(h);
  return rc == kPaOk;
}

// The last component of target must equal the stored entry name; the file is written to target
// itself because no folder is passed.
bool UnpackFile(std::u16string_view archive, std::u16string_view target) {
  const int32_t h = OpenArchiveForRead(archive);
  if (h == kNoArchive) return false;
  const int rc = ExtractFromArchive(h, target);
  CloseArchive(h);
  return rc == kPaOk;
}

// Writes straight into the caller's open file, without the temporary file and Commit step of
// ExtractFromArchive. On failure the file may already hold part of the data, and the recorded
// times and attributes are not applied.
bool UnpackFileInto(std::u16string_view archive, std::u16string_view name, File& out) try {
  const int32_t h = OpenArchiveForRead(archive);
  if (h == kNoArchive) return false;
  PackedArchive* a = Find(h);
  const std::u16string_view base = platform::AfterLastSeparator(name);
  // Stays in force when no entry has the name, so the function then returns false with out
  // untouched.
  int rc = kPaNoEntry;
  for (const auto& n : a->nodes)
    if (n.name == base) {
      rc = a->error = DecompressNode(a, n, out);
      break;
    }
  CloseArchive(h);
  return rc == kPaOk;
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace zk::protect
