// Protected files: the writer (KvEncrypt), the reader (KvDecrypt), the attempt counter
// (KvProtect) and the batch state that drives the host progress window.
#include "protected/protected_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "format/failure_record.h"
#include "format/path_helpers.h"
#include "format/restored_files.h"
#include "format/split_threshold.h"
#include "format/temporary_file.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/file_mode.h"
#include "platform/output_file.h"
#include "platform/secure_memory.h"
#include "platform/strings.h"
#include "progress/dialogs.h"
#include "progress/progress.h"
#include "protected/kv_cipher.h"
#include "protected/kv_random.h"
#include "protected/packed_archive.h"
#include "selfextract/builder.h"

namespace zk::protect {
namespace {

using platform::File;
using platform::OpenMode;

constexpr std::size_t kBlocksPerChunk = kProtectedChunk / kv::kBlockBytes;
constexpr uint64_t kMaxStoredLength = 0xFFFFFFF0u;  // the largest multiple of 16 in a 32-bit field

// Key material of one call, in pages kept out of core dumps and wiped when the call ends.
struct Keys {
  struct Material {
    std::array<uint8_t, kv::kRoundKeyBytes> header;
    std::array<uint8_t, kv::kRoundKeyBytes> file;  // Kp
    std::array<uint8_t, kv::kRoundKeyBytes> data;  // Kd
    std::array<uint8_t, 16> r;
  };
  platform::Secure<Material> held;
  std::array<uint8_t, kv::kRoundKeyBytes>& header = held->header;
  std::array<uint8_t, kv::kRoundKeyBytes>& file = held->file;
  std::array<uint8_t, kv::kRoundKeyBytes>& data = held->data;
  std::array<uint8_t, 16>& r = held->r;
};

// A work buffer of one chunk, allocated once per job and wiped after it (it held plain text).
struct ChunkBuffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kProtectedChunk);
  ~ChunkBuffer() { platform::SecureZero(bytes.data(), bytes.size()); }
};

// ---- Batch state and the host progress window ----------------------------------------------

struct BatchState {
  int32_t planned = 0;
  bool per_file = false;
  int64_t accumulator = 0;
};
BatchState g_batch;

void SetUpBar(int32_t total_bytes, int32_t items_remaining, int32_t flags, bool encrypting) {
  int32_t steps = total_bytes / static_cast<int32_t>(kProtectedChunk);
  if (steps < 1) {
    steps = items_remaining;
    if (encrypting) g_batch.per_file = true;
  } else if (encrypting) {
    g_batch.per_file = false;
    if (flags & kFlagPacked) steps *= 2;  // the coder reports its pass too
  }
  g_batch.planned = steps;
  progress::HostShowRange(steps, 1);
  progress::HostShowSet(0);
  if (encrypting) g_batch.accumulator = 0;
}

void CompleteBar() {
  progress::HostShowFile(kFinishingText);
  const int32_t current = progress::HostGetShowPos();
  progress::HostShowStep(g_batch.planned - current);
  progress::HostShowPos();
  // The pause lets the user see the full bar; without a drawn window there is nothing to see.
  progress::HostHoldCompletedBar();
}

bool Cancelled() { return progress::HostCheckStatus() != 0; }

// ---- Paths ------------------------------------------------------------------------------------

std::u16string StripTrailingSeparators(std::u16string_view p) {
  while (p.size() > 1 && platform::IsPathSeparator(p.back())) p.remove_suffix(1);
  return std::u16string(p);
}

bool IsSkippedTag(std::u16string_view file) {
  const std::u16string_view name = platform::AfterLastSeparator(file);
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  std::u16string ext(name.substr(dot + 1));
  for (auto& c : ext)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return ext == u"ZF4" || ext == u"ZF3" || ext == u"ZFA";
}

// Every file of the folder, depth first in listing order; links are never followed.
bool WalkFolder(const std::u16string& folder, std::vector<std::u16string>& files) {
  auto listing = platform::DirListing::Open(folder, platform::DirListing::Links::kRefuse);
  if (!listing.ok()) return false;
  platform::DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink) continue;
    std::u16string full = platform::JoinPath(folder, e.name);
    if (e.attributes & platform::kFileAttributeDirectory) {
      if (!WalkFolder(full, files)) return false;
    } else if (!IsSkippedTag(full)) {
      files.push_back(std::move(full));
    }
  }
  return listing->error().code == 0;
}

// The recorded path: relative to the base folder, '\' between components, in the ANSI code
// page, at most 259 bytes. False when it cannot be recorded whole.
bool RecordedPath(std::u16string_view file, std::u16string_view base, std::string& out) {
  std::u16string_view rel = file.substr(std::min(file.size(), base.size()));
  while (!rel.empty() && platform::IsPathSeparator(rel.front())) rel.remove_prefix(1);
  if (rel.empty()) return false;
  std::u16string wire(rel);
  std::replace(wire.begin(), wire.end(), platform::kPathSeparator, u'\\');
  auto ansi = platform::Utf16ToAnsi(wire);
  if (!ansi.ok() || ansi->empty() || ansi->size() >= kRecordPathField) return false;
  if (ansi->find('\0') != std::string::npos) return false;
  out = std::move(ansi.value());
  return true;
}

// The base folder the recorded paths start after: the caller's when it is a folder prefix of
// the item, else the item's parent.
std::u16string BaseFolder(std::u16string_view item, const char16_t* base) {
  if (base && *base) {
    std::u16string b = StripTrailingSeparators(base);
    if (item.size() > b.size() && item.substr(0, b.size()) == b &&
        (platform::IsPathSeparator(item[b.size()]) || platform::IsPathSeparator(b.back())))
      return b;
  }
  return StripTrailingSeparators(platform::UpToLastSeparator(item));
}

// A recorded path turned into a path under the destination; false for one that would land
// outside it (absolute, drive-rooted, empty, "." or ".." components) or that is not text.
bool RestoredPath(const char* recorded, std::u16string_view destination, std::u16string& out) {
  auto wide = platform::AnsiToUtf16(recorded);
  if (!wide.ok() || wide->empty()) return false;
  if (!format::CheckRestorableName(*wide)) return false;
  std::u16string rel;
  std::size_t start = 0;
  const std::u16string& w = *wide;
  while (start <= w.size()) {
    std::size_t end = start;
    while (end < w.size() && w[end] != u'\\' && w[end] != u'/') ++end;
    const std::u16string_view part(w.data() + start, end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    if (start == 0 && part.size() >= 2 && part[1] == u':') return false;
    if (!rel.empty()) rel.push_back(platform::kPathSeparator);
    rel.append(part);
    start = end + 1;
  }
  out = destination.empty() ? rel : platform::JoinPath(destination, rel);
  return true;
}

// A name for a temporary archive beside `path`: path + ".pt$", or path + "~N.pt$" when that
// is taken, so that no file of the user is ever reused as an archive.
std::u16string FreeArchivePath(std::u16string_view path) {
  std::u16string candidate = std::u16string(path) + u".pt$";
  for (int n = 1; platform::Exists(candidate) && n < 1000; ++n) {
    std::string digits = std::to_string(n);
    candidate = std::u16string(path) + u"~" + std::u16string(digits.begin(), digits.end()) + u".pt$";
  }
  return platform::Exists(candidate) ? std::u16string() : candidate;
}

uint32_t VolumeWidth(uint32_t split) { return std::min(split, kMaxVolumeDigits); }
uint64_t MaxVolumes(uint32_t width) {
  uint64_t n = 1;
  for (uint32_t i = 0; i < width; ++i) n *= 10;
  return n - 1;
}

// ---- Writer ----------------------------------------------------------------------------------

// The output and its continuation volumes, each written under a hidden temporary name in the
// output's folder and moved to its real name only by Commit, so that a failed, cancelled or
// killed job leaves no half-written protected file (and an existing one stays until then).
struct VolumeWriter {
  std::u16string output;
  File file;
  std::vector<std::u16string> temporaries;  // one per volume, in order
  std::vector<std::u16string> names;        // the real names, in the same order
  bool splits = false;
  uint32_t width = 0;
  uint32_t number = 0;
  uint64_t chunk_bytes = 0;  // data bytes of full chunks in the current volume

  bool Create(const std::u16string& name) {
    std::u16string temporary;
    auto f = format::CreateTemporary(platform::UpToLastSeparator(name), temporary);
    if (!f.ok()) return false;
    file = std::move(f.value());
    temporaries.push_back(temporary);
    names.push_back(name);
    return true;
  }
  bool Open() { return Create(output); }
  bool Write(const uint8_t* p, std::size_t n) { return file.Write(p, n).ok(); }
  // Before a full chunk: a new volume once the current one holds more than the threshold.
  bool BeforeFullChunk() {
    if (splits && chunk_bytes > format::SplitThreshold()) {
      if (number >= MaxVolumes(width)) return false;
      if (!file.Close().ok()) return false;
      if (!Create(ProtectedVolumePath(output, ++number, width))) return false;
      chunk_bytes = 0;
    }
    return true;
  }
  // Moves the volumes to their names: the continuation volumes first, the first one last.
  bool Commit() {
    for (std::size_t i = temporaries.size(); i-- > 0;) {
      if (!platform::MoveFile(temporaries[i], names[i], platform::MoveMode::kReplace).ok()) return false;
      temporaries[i].clear();
    }
    temporaries.clear();
    return true;
  }
  // Removes what was not committed; real names are never touched.
  void RemoveAll() {
    file.Close().ok();
    for (const auto& p : temporaries)
      if (!p.empty()) platform::DeleteFile(p).ok();
    temporaries.clear();
  }
  ~VolumeWriter() { RemoveAll(); }
};

// Removes a temporary archive when it goes out of scope.
struct TempFile {
  std::u16string path;
  ~TempFile() {
    if (!path.empty()) platform::DeleteFile(path).ok();
  }
};

// ---- The data pipeline of the writer ---------------------------------------------------------
//
// The cipher chains every block to the one before, so one file's data is ciphered on one
// thread; reading and writing run beside it on threads of their own. Pieces of many chunks
// go round: the reader fills free ones, the host thread ciphers them (and drives the progress
// window, as before), the writer writes them out and hands them back. The bytes written are
// the same as ciphering chunk after chunk on one thread.

constexpr std::size_t kChunksPerPiece = 32;
constexpr std::size_t kPieceBytes = kChunksPerPiece * kProtectedChunk;  // 1.25 MiB
constexpr std::size_t kPiecesInFlight = 4;

struct Piece {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kPieceBytes);
  uint64_t at = 0;    // offset of the piece in the file's data
  std::size_t n = 0;  // data bytes in the piece
  ~Piece() { platform::SecureZero(bytes.data(), bytes.size()); }
};

// A queue of pieces between two threads; Pop waits, and returns null once the queue is
// closed and empty.
class PieceQueue {
 public:
  void Push(Piece* p) {
    {
      std::lock_guard<std::mutex> lock(m_);
      q_.push_back(p);
    }
    cv_.notify_one();
  }
  Piece* Pop() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return nullptr;
    Piece* p = q_.front();
    q_.pop_front();
    return p;
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Piece*> q_;
  bool closed_ = false;
};

// Reads `length` bytes of `in`, ciphers them under the data key (the last piece padded with
// zeros to 16 bytes) and writes them to `out`: full chunks each after BeforeFullChunk, the
// last piece of up to one chunk after them. False on any failure or a cancel.
bool CipherData(VolumeWriter& out, File& in, uint64_t length, const Keys& keys) {
  // Data bytes before the last piece: those go out as full chunks.
  const uint64_t full_bytes = length == 0 ? 0 : (length - 1) / kProtectedChunk * kProtectedChunk;
  std::vector<Piece> pieces(kPiecesInFlight);
  PieceQueue free_pieces, read, ciphered;
  for (auto& p : pieces) free_pieces.Push(&p);
  std::atomic<bool> failed{false};
  auto fail = [&] {
    failed = true;
    free_pieces.Close();
    read.Close();
    ciphered.Close();
  };

  auto read_all = [&] {
    for (uint64_t at = 0; at < length && !failed;) {
      Piece* p = free_pieces.Pop();
      if (!p) break;
      p->at = at;
      p->n = static_cast<std::size_t>(std::min<uint64_t>(length - at, kPieceBytes));
      if (!in.ReadExact(p->bytes.data(), p->n).ok()) {
        fail();
        break;
      }
      at += p->n;
      read.Push(p);
    }
    read.Close();
  };
  auto write_all = [&] {
    while (Piece* p = ciphered.Pop()) {
      const uint64_t end = p->at + p->n;
      bool ok = true;
      if (!out.splits) {
        // Without volumes the chunks need no one-by-one look: the piece goes in one write.
        const std::size_t padded = (p->n + 15) / 16 * 16;
        ok = out.Write(p->bytes.data(), padded);
        if (ok) out.chunk_bytes += std::min(end, full_bytes) - std::min(p->at, full_bytes);
      } else {
        for (uint64_t at = p->at; ok && at < end; at += kProtectedChunk) {
          const uint8_t* chunk = p->bytes.data() + (at - p->at);
          if (at < full_bytes) {
            ok = out.BeforeFullChunk() && out.Write(chunk, kProtectedChunk);
            out.chunk_bytes += kProtectedChunk;
          } else {
            ok = out.Write(chunk, static_cast<std::size_t>((end - at + 15) / 16 * 16));
          }
        }
      }
      if (!ok) {
        fail();
        break;
      }
      free_pieces.Push(p);
    }
  };
  std::thread reader, writer;
  try {
    reader = std::thread(read_all);
    writer = std::thread(write_all);
  } catch (const std::system_error&) {
    fail();
    if (reader.joinable()) reader.join();
    return false;
  }

  bool ok = true;
  while (Piece* p = read.Pop()) {
    const std::size_t padded = (p->n + 15) / 16 * 16;
    std::memset(p->bytes.data() + p->n, 0, padded - p->n);
    kv::EncryptBlocks(keys.data.data(), p->bytes.data(), padded / kv::kBlockBytes);
    // The progress window hears of every chunk as if each were written as it was ciphered.
    for (uint64_t at = p->at; ok && at < p->at + p->n; at += kProtectedChunk) {
      if (at < full_bytes) {
        ok = !Cancelled();
        if (ok) progress::HostShowPos();
      } else {
        g_batch.accumulator += static_cast<int64_t>(length - at);
        if (g_batch.accumulator > static_cast<int64_t>(kProtectedChunk)) {
          g_batch.accumulator -= static_cast<int64_t>(kProtectedChunk);
          progress::HostShowPos();
        }
      }
    }
    if (!ok) {
      fail();
      break;
    }
    ciphered.Push(p);
  }
  ciphered.Close();
  reader.join();
  writer.join();
  return ok && !failed;
}

bool EncodeFile(VolumeWriter& out, const std::u16string& file, const std::string& recorded, int32_t flags,
                const Keys& keys) {
  progress::HostShowFile(file);
  auto times = platform::GetFileTimes(file);
  const uint32_t attributes = platform::GetFileAttributes(file);
  if (!times.ok() || attributes == platform::kInvalidFileAttributes) return false;

  TempFile archive;
  std::u16string source = file;
  if (flags & kFlagPacked) {
    archive.path = FreeArchivePath(file);
    if (archive.path.empty() || !PackFile(file, archive.path)) return false;
    source = archive.path;
  }
  auto opened = File::Open(source, OpenMode::kRead);
  if (!opened.ok()) return false;
  File in = std::move(opened.value());
  auto size = in.Size();
  if (!size.ok() || *size > kMaxStoredLength) return false;
  const uint64_t length = *size;
  const uint64_t stored = (length + 15) / 16 * 16;

  uint8_t record[kProtectedRecordSize] = {};
  le::Store32(record + kPrFlags, static_cast<uint32_t>(flags));
  le::Store32(record + kPrStored, static_cast<uint32_t>(stored));
  le::Store32(record + kPrLength, static_cast<uint32_t>(length));
  le::Store32(record + kPrAttributes, attributes);
  le::Store64(record + kPrCreation, times->creation);
  le::Store64(record + kPrAccess, times->last_access);
  le::Store64(record + kPrWrite, times->last_write);
  std::memcpy(record + kPrPath, recorded.data(), recorded.size());
  if (!out.Write(record, sizeof record)) return false;

  if (!CipherData(out, in, length, keys)) return false;
  if (Cancelled()) return false;
  if (g_batch.per_file) progress::HostShowPos();
  return true;
}

bool WriteHeader(VolumeWriter& out, const char* password, int32_t attempts, Keys& keys) {
  uint8_t header[kProtectedHeaderSize + kOpeningBlockSize] = {};
  kv::HeaderKey(keys.header.data());
  le::Store32(header + 12, static_cast<uint32_t>(attempts));
  kv::ResetChainValue();
  kv::EncryptBlocks(keys.header.data(), header, 1);
  if (!kv::GatherRandom(keys.r.data(), 1)) return false;
  if (!kv::DeriveCurveKey(password, keys.file.data())) return false;
  // The check block and R are chained from zero, not from the digest the derivation left.
  kv::ResetChainValue();
  std::memcpy(header + 32, keys.r.data(), 16);
  kv::EncryptBlocks(keys.file.data(), header + 16, 2);
  std::memcpy(keys.data.data(), keys.r.data(), 16);
  kv::ExpandKey(keys.data.data(), keys.file.data());
  // The opening block chains on 16 fresh bytes that are not stored.
  if (!kv::GatherRandom(kv::ChainValue().data(), 1)) return false;
  std::memcpy(header + kProtectedHeaderSize, keys.r.data(), 16);
  kv::EncryptBlocks(keys.data.data(), header + kProtectedHeaderSize, 1);
  const bool ok = out.Write(header, sizeof header);
  platform::SecureZero(header, sizeof header);
  return ok;
}

int32_t Encrypt(const char16_t* path_arg, const char* password, int32_t attempts, int32_t flags,
                int32_t make_self_decrypting, int32_t items_remaining, const char16_t* base) {
  const std::u16string path = StripTrailingSeparators(path_arg);
  const uint32_t attr = platform::GetFileAttributes(path);
  if (attr == platform::kInvalidFileAttributes || (attr & platform::kFileAttributeReparsePoint)) return 0;
  const bool folder = (attr & platform::kFileAttributeDirectory) != 0;

  auto finish = [&](int32_t result) {
    if (items_remaining == 0) CompleteBar();
    return result;
  };

  const std::u16string output = ProtectedOutputPath(path, folder);
  if (format::ExistFile(output)) {
    progress::OverwriteYesNoDialog ask;
    ask.message = output;
    if (ask.DoModal() != progress::kIdOk) return finish(1);
  }

  // Every file and its recorded path first: a path that cannot be recorded whole fails the
  // item before anything is written, and temporary archives never show up in the walk.
  std::vector<std::u16string> files;
  if (folder) {
    if (!WalkFolder(path, files)) return 0;
  } else {
    files.push_back(path);
  }
  const std::u16string base_folder = BaseFolder(path, base);
  std::vector<std::string> recorded(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!RecordedPath(files[i], base_folder, recorded[i])) return 0;

  VolumeWriter out;
  out.output = output;
  out.width = VolumeWidth(static_cast<uint32_t>(flags) >> 1);
  // A self-decrypting program carries one file, so its protected file is never split.
  out.splits = folder && out.width > 0 && !make_self_decrypting;
  Keys keys;
  if (!out.Open()) return 0;
  bool ok = WriteHeader(out, password, attempts, keys);
  for (std::size_t i = 0; ok && i < files.size(); ++i)
    ok = EncodeFile(out, files[i], recorded[i], flags, keys);
  bool completed = false;
  if (ok && items_remaining == 0 && !make_self_decrypting) {
    // The last item of a batch: the output goes to disk while the full bar is shown.
    bool flushed = false;
    std::thread flush;
    try {
      flush = std::thread([&] { flushed = out.file.Flush().ok(); });
    } catch (const std::system_error&) {
      flushed = out.file.Flush().ok();
    }
    CompleteBar();
    if (flush.joinable()) flush.join();
    completed = true;
    ok = flushed && out.file.Close().ok() && out.Commit();
  } else if (ok) {
    ok = out.file.Flush().ok() && out.file.Close().ok() && out.Commit();
  }
  if (!ok) {
    out.RemoveAll();
    return 0;
  }
  // The program takes the protected file's place: it goes whether the program was built or
  // the user kept an existing one (result 1, as for a declined output).
  if (make_self_decrypting) {
    const int32_t built = sfx::BuildSelfDecryptingExeFromInstall(output, nullptr);
    platform::DeleteFile(output).ok();
    if (built < 0) return 0;
  }
  return completed ? 1 : finish(1);
}

// ---- Reader ----------------------------------------------------------------------------------

// Reads the stored data of the chained stream, moving on to the next volume when the current
// one ends inside a read.
struct VolumeReader {
  std::u16string first;
  File file;
  uint32_t width = 0;
  uint32_t opened = 0;  // continuation volumes opened so far

  // Reads exactly n bytes; false when the data ends first.
  bool ReadData(uint8_t* p, std::size_t n) {
    while (n > 0) {
      auto got = file.Read(p, n);
      if (!got.ok()) return false;
      p += *got;
      n -= *got;
      if (n > 0 && *got == 0 && !NextVolume()) return false;
    }
    return true;
  }
  // Moves n bytes on through the volumes; false when they end first.
  bool SkipData(uint64_t n) {
    while (n > 0) {
      auto at = file.Tell();
      auto size = file.Size();
      if (!at.ok() || !size.ok()) return false;
      const uint64_t here = *size > *at ? *size - *at : 0;
      const uint64_t k = std::min(n, here);
      if (k && !file.Seek(static_cast<int64_t>(k), platform::SeekFrom::kCurrent).ok()) return false;
      n -= k;
      if (n > 0 && !NextVolume()) return false;
    }
    return true;
  }
  bool NextVolume() {
    if (width == 0 || opened >= MaxVolumes(width)) return false;
    const std::u16string next = ProtectedVolumePath(first, opened + 1, width);
    auto f = File::Open(next, OpenMode::kRead);
    if (!f.ok()) return false;
    file = std::move(f.value());
    ++opened;
    return true;
  }
};

// Results of RestoreData.
enum RestoreOutcome { kDataOk, kDataFailed, kDataEnded, kBadPadding };

RestoreOutcome RestoreData(VolumeReader& in, File& out, uint64_t length, uint64_t stored, const Keys& keys,
                           ChunkBuffer& buf);
int32_t Damaged(const std::u16string& path, const char* recorded, const char* why);

// The reader's result for what RestoreData found in the entry recorded as `recorded` of the
// protected file at path: 0 when the data was whole.
int32_t DataResult(RestoreOutcome outcome, const std::u16string& path, const char* recorded) {
  switch (outcome) {
    case kDataOk:
      return 0;
    case kDataEnded:
      return Damaged(path, recorded, "the file ends inside an entry's data");
    case kBadPadding:
      return Damaged(path, recorded, "an entry's padding does not decrypt to zeros");
    default:
      return kPdFailed;
  }
}

// The temporary archive of a packed entry, removed however the entry ends. The target itself
// is an OutputFile: written beside it and moved over it only when whole.
struct EntryArchive {
  std::u16string path;
  ~EntryArchive() {
    if (!path.empty()) platform::DeleteFile(path).ok();
  }
};

// Restores one entry's data (of the protected file at path) to target (below destination when
// that is not empty): straight into the target's temporary, or through a private temporary
// archive that is then unpacked into it. The times and attributes are set before the target is
// replaced. 0 when done; otherwise the reader's result, after the message naming a target that
// cannot be written or with the damage noted.
int32_t RestoreEntry(VolumeReader& in, const std::u16string& path, const std::u16string& target,
                     const std::u16string& destination, uint32_t flags, uint64_t length, uint64_t stored,
                     const uint8_t* record, const Keys& keys, ChunkBuffer& buf) {
  const char* recorded = reinterpret_cast<const char*>(record + kPrPath);
  auto made = platform::OutputFile::Create(target, destination);
  if (!made.ok()) {
    format::ShowCannotWrite(target, made.error());
    return kPdFailed;
  }
  platform::OutputFile out = std::move(made.value());
  if (flags & kFlagPacked) {
    // Named like the target's own temporary, so that a killed run's leftover tells what it is.
    EntryArchive archive;
    const std::u16string_view name = platform::AfterLastSeparator(target);
    const std::u16string folder(target.substr(0, target.size() - name.size()));
    std::u16string stem = name.size() <= 200 ? u"." + std::u16string(name) : std::u16string();
    archive.path = FreeArchivePath(folder + stem + std::u16string(platform::kTemporaryMark) + u"archive");
    if (archive.path.empty()) return kPdFailed;
    auto created = platform::CreatePrivateFile(archive.path);
    if (!created.ok()) {
      archive.path.clear();  // not ours
      return kPdFailed;
    }
    File packed = std::move(created.value());
    if (int32_t rc = DataResult(RestoreData(in, packed, length, stored, keys, buf), path, recorded))
      return rc;
    if (!packed.Close().ok()) return kPdFailed;
    if (!UnpackFileInto(archive.path, target, out.file()))
      return Damaged(path, recorded, "an entry's archive does not unpack");
  } else if (int32_t rc =
                 DataResult(RestoreData(in, out.file(), length, stored, keys, buf), path, recorded)) {
    return rc;
  }
  platform::FileTimes t;
  t.creation = le::Load64(record + kPrCreation);
  t.last_access = le::Load64(record + kPrAccess);
  t.last_write = le::Load64(record + kPrWrite);
  if (auto c = out.Commit(t, le::Load32(record + kPrAttributes)); !c.ok()) {
    format::ShowCannotWrite(target, c.error());
    return kPdFailed;
  }
  return 0;
}

// Moves past an entry's stored data; ChainValue becomes its last ciphertext block.
bool SkipEntry(VolumeReader& in, uint64_t stored, ChunkBuffer& buf) {
  while (stored > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(stored, kProtectedChunk));
    if (!in.ReadData(buf.bytes.data(), n)) return false;
    stored -= n;
    if (stored == 0) std::memcpy(kv::ChainValue().data(), buf.bytes.data() + n - 16, 16);
  }
  return true;
}

RestoreOutcome RestoreData(VolumeReader& in, File& out, uint64_t length, uint64_t stored, const Keys& keys,
                           ChunkBuffer& buf) {
  uint64_t left = stored;
  while (left > kProtectedChunk) {
    if (!in.ReadData(buf.bytes.data(), kProtectedChunk)) return kDataEnded;
    kv::DecryptBlocks(keys.data.data(), buf.bytes.data(), kBlocksPerChunk);
    if (!out.Write(buf.bytes.data(), kProtectedChunk).ok()) return kDataFailed;
    left -= kProtectedChunk;
    length -= kProtectedChunk;
    if (Cancelled()) return kDataFailed;
    progress::HostShowPos();
  }
  int64_t accumulator = 0;
  if (left > 0) {
    const std::size_t n = static_cast<std::size_t>(left);
    if (!in.ReadData(buf.bytes.data(), n)) return kDataEnded;
    kv::DecryptBlocks(keys.data.data(), buf.bytes.data(), n / kv::kBlockBytes);
    // The writer pads the last piece with zeros: anything else is damage of the data (or of
    // the header's random value, which makes the data key).
    for (std::size_t i = static_cast<std::size_t>(length); i < n; ++i)
      if (buf.bytes[i] != 0) return kBadPadding;
    if (!out.Write(buf.bytes.data(), static_cast<std::size_t>(length)).ok()) return kDataFailed;
    accumulator += static_cast<int64_t>(length);
    if (accumulator > static_cast<int64_t>(kProtectedChunk)) progress::HostShowPos();
  }
  if (Cancelled()) return kDataFailed;
  progress::HostShowPos();
  return kDataOk;
}

// Damage of the protected file at path, noted for ZkLastFailure; the reader's result.
int32_t Damaged(const std::u16string& path, const char* recorded, const char* why) {
  std::u16string entry;
  if (recorded) {
    auto wide = platform::AnsiToUtf16(recorded);
    if (wide.ok()) entry = *wide;
  }
  format::NoteFailure(format::FailureKind::kDamaged, path, entry, why);
  return kPdFailed;
}

// Before anything is restored: the first entry whose length is not a multiple of 16 ends in
// zero padding, which decrypts right only under the right data key, so a changed random value
// in the header (every file would come out as garbage) shows here. The records are walked
// and the data skipped to reach it; a file that ends on the way is left for the reader to
// report where it meets it, so that the entries before stay restorable. ChainValue() is left
// as it was. kPdFailed (damage noted) or 1.
int32_t CheckDataKey(const std::u16string& path, const Keys& keys) {
  VolumeReader scan;
  scan.first = path;
  auto opened = File::Open(path, OpenMode::kRead);
  if (!opened.ok()) return kPdFailed;
  scan.file = std::move(opened.value());
  std::array<uint8_t, 16> chain{};
  if (!scan.file.Seek(kProtectedHeaderSize).ok() || !scan.file.ReadExact(chain.data(), chain.size()).ok())
    return 1;
  const std::array<uint8_t, 16> saved = kv::ChainValue();
  struct Restore {
    const std::array<uint8_t, 16>& v;
    ~Restore() { kv::ChainValue() = v; }
  } restore{saved};
  bool first_entry = true;
  for (;;) {
    uint8_t record[kProtectedRecordSize];
    auto got = scan.file.Read(record, sizeof record);
    if (!got.ok()) return kPdFailed;
    if (*got < sizeof record) return 1;
    const char* name = std::memchr(record + kPrPath, 0, kRecordPathField)
                           ? reinterpret_cast<const char*>(record + kPrPath)
                           : nullptr;
    const uint64_t stored = le::Load32(record + kPrStored);
    const uint64_t length = le::Load32(record + kPrLength);
    if (!name || stored % 16 != 0 || stored != (length + 15) / 16 * 16) return 1;
    if (first_entry) {
      scan.width = VolumeWidth(le::Load32(record + kPrFlags) >> 1);
      first_entry = false;
    }
    if (stored == 0) continue;
    uint8_t tail[32];
    const std::size_t take = stored >= 32 ? 32 : 16;
    if (!scan.SkipData(stored - take) || !scan.ReadData(tail, take)) return 1;
    uint8_t* last = tail + take - 16;
    if (take == 32) std::memcpy(chain.data(), tail, 16);
    std::array<uint8_t, 16> next_chain;
    std::memcpy(next_chain.data(), last, 16);
    if (length % 16) {
      kv::ChainValue() = chain;
      kv::DecryptBlocks(keys.data.data(), last, 1);
      bool zero = true;
      for (std::size_t i = length % 16; i < 16; ++i) zero = zero && last[i] == 0;
      platform::SecureZero(tail, sizeof tail);
      if (!zero)
        return Damaged(path, name,
                       "an entry's padding does not decrypt to zeros: the header or the data is damaged");
      return 1;
    }
    platform::SecureZero(tail, sizeof tail);
    chain = next_chain;
  }
}

int32_t Decrypt(const char16_t* path_arg, const char* password, int32_t items_remaining,
                const char16_t* destination_arg, int32_t mode, int32_t* skipped) {
  const std::u16string path(path_arg);
  const std::u16string destination = destination_arg ? std::u16string(destination_arg) : std::u16string();
  auto opened = File::Open(path, OpenMode::kRead);
  if (!opened.ok()) return kPdFailed;
  VolumeReader in;
  in.first = path;
  in.file = std::move(opened.value());

  Keys keys;
  uint8_t header[kProtectedHeaderSize];
  if (!in.file.ReadExact(header, sizeof header).ok()) return kPdFailed;
  kv::HeaderKey(keys.header.data());
  kv::ResetChainValue();
  kv::DecryptBlocks(keys.header.data(), header, 1);
  for (int i = 0; i < 12; ++i)
    if (header[i] != 0) return kPdFailed;
  const int32_t counter = static_cast<int32_t>(le::Load32(header + 12));
  if (counter != kUnlimitedAttempts && counter < 1) return kPdFailed;

  if (!kv::DeriveCurveKey(password, keys.file.data())) return kPdFailed;
  kv::ResetChainValue();
  kv::DecryptBlocks(keys.file.data(), header + 16, 2);
  bool zero = true;
  for (int i = 16; i < 32; ++i) zero = zero && header[i] == 0;
  if (!zero) {
    in.file.Close().ok();
    platform::SecureZero(header, sizeof header);
    // Lowered from what is stored now, under the file's lock, so that wrong passwords tried
    // at the same time are each counted (the counter read above may be stale by now).
    if (counter != kUnlimitedAttempts) {
      auto lock = platform::FileLock::Exclusive(path);
      if (auto stored = ProtectedFileCounter(path); lock.ok() && stored)
        KvProtectHeader(path.c_str(), 0, *stored);
    }
    format::NoteFailure(format::FailureKind::kWrongPassword, path, {}, "wrong password");
    return kPdRefused;
  }
  std::memcpy(keys.data.data(), header + 32, 16);
  platform::SecureZero(header, sizeof header);
  kv::ExpandKey(keys.data.data(), keys.file.data());
  if (CheckDataKey(path, keys) != 1) return kPdFailed;
  if (!in.file.ReadExact(kv::ChainValue().data(), kOpeningBlockSize).ok()) return kPdFailed;

  ChunkBuffer buf;
  bool first_entry = true;
  uint32_t split = 0;
  for (;;) {
    uint8_t record[kProtectedRecordSize];
    auto got = in.file.Read(record, sizeof record);
    if (!got.ok()) return kPdFailed;
    if (*got == 0) break;
    if (*got < sizeof record && !in.file.ReadExact(record + *got, sizeof record - *got).ok())
      return Damaged(path, nullptr, "cut short inside an entry's record");

    const uint32_t flags = le::Load32(record + kPrFlags);
    const uint64_t stored = le::Load32(record + kPrStored);
    const uint64_t length = le::Load32(record + kPrLength);
    if (stored % 16 != 0 || stored != (length + 15) / 16 * 16 ||
        !std::memchr(record + kPrPath, 0, kRecordPathField))
      return Damaged(path, nullptr, "an entry's record does not hold a valid name and lengths");
    if (first_entry) {
      split = flags >> 1;
      in.width = VolumeWidth(split);
      first_entry = false;
    }
    std::u16string target;
    if (!RestoredPath(reinterpret_cast<const char*>(record + kPrPath), destination, target)) return kPdFailed;
    progress::HostShowFile(target);
    // Links planted in the destination are never followed, for folders as for files.
    if (!destination.empty() && !platform::NoLinkBelow(destination, target)) {
      format::ShowCannotWrite(target, platform::OsError{ELOOP, "open"});
      return kPdFailed;
    }
    std::vector<std::u16string> created_folders;
    if (!format::MakeFolderChain(target, &created_folders)) return kPdFailed;
    (void)platform::MakeFoldersPrivate(created_folders);

    if (platform::Exists(target)) {
      if (mode == 0 || mode == 2) return kPdExists;
      if (mode != 1) {
        progress::OverwriteDialog ask;
        ask.message = target;
        if (ask.DoModal() != progress::kIdOk) return kPdCancelled;
        if (ask.answer == progress::OverwriteChoice::kOverwriteAll) mode = 1;
        if (ask.answer == progress::OverwriteChoice::kNo) {
          if (!SkipEntry(in, stored, buf)) return kPdFailed;
          if (skipped) ++*skipped;
          continue;
        }
      }
    }
    // A failure leaves the previous file (if any) as it was.
    if (int32_t rc = RestoreEntry(in, path, target, destination, flags, length, stored, record, keys, buf))
      return rc;
  }
  if (items_remaining == 0) CompleteBar();
  return static_cast<int32_t>(1u + 2u * split);
}

}  // namespace

std::u16string ProtectedOutputPath(std::u16string_view path, bool folder) {
  std::u16string out = StripTrailingSeparators(path);
  if (!folder) {
    const std::size_t dot = platform::LastFullStop(out);
    if (dot != std::u16string::npos) out[dot] = u'_';
  }
  return out + u".zf4";
}

std::u16string ProtectedVolumePath(std::u16string_view output, uint32_t number, uint32_t width) {
  std::u16string base(output);
  const std::size_t dot = platform::LastFullStop(base);
  if (dot != std::u16string::npos) base[dot] = u'_';
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return base + std::u16string(digits.begin(), digits.end());
}

uint32_t ProtectedVolumeWidth(uint32_t split) { return VolumeWidth(split); }

std::optional<int32_t> ProtectedFileCounter(std::u16string_view path) try {
  auto opened = File::Open(path, OpenMode::kRead);
  if (!opened.ok()) return std::nullopt;
  uint8_t block[kv::kBlockBytes];
  if (!opened.value().ReadExact(block, sizeof block).ok()) return std::nullopt;
  std::array<uint8_t, kv::kRoundKeyBytes> key{};
  kv::HeaderKey(key.data());
  kv::ResetChainValue();
  kv::DecryptBlocks(key.data(), block, 1);
  platform::SecureZero(key.data(), key.size());
  for (int i = 0; i < 12; ++i)
    if (block[i] != 0) return std::nullopt;
  return static_cast<int32_t>(le::Load32(block + 12));
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

int32_t KvEncryptProtected(const char16_t* path, const char* password, int32_t attempts, int32_t flags,
                           int32_t make_self_decrypting, int32_t total_bytes, int32_t items_remaining,
                           const char16_t* base) try {
  if (!path && !password) {
    SetUpBar(total_bytes, items_remaining, flags, true);
    return 1;
  }
  if (!path || !password || !*path) return 0;
  return Encrypt(path, password, attempts, flags, make_self_decrypting, items_remaining, base);
} catch (const std::bad_alloc&) {
  return 0;
}

int32_t KvDecryptProtected(const char16_t* path, const char* password, int32_t total_bytes,
                           int32_t items_remaining, const char16_t* destination, int32_t overwrite_mode,
                           int32_t* skipped) try {
  if (!path && !password) {
    SetUpBar(total_bytes, items_remaining, 0, false);
    return kPdSetUp;
  }
  format::ClearFailure();
  if (!path || !password || !*path) return kPdRefused;
  return Decrypt(path, password, items_remaining, destination, overwrite_mode, skipped);
} catch (const std::bad_alloc&) {
  return kPdFailed;
}

int32_t KvProtectHeader(const char16_t* path, int32_t offset, int32_t count) try {
  if (!path) return 0;
  if (count == kUnlimitedAttempts) return 1;
  if (count <= 0 || offset < 0) return 0;
  auto opened = File::Open(path, OpenMode::kReadWrite);
  if (!opened.ok()) return 0;
  File f = std::move(opened.value());
  uint8_t header[kProtectedHeaderSize];
  if (!f.Seek(offset).ok() || !f.ReadExact(header, sizeof header).ok()) return 0;
  std::array<uint8_t, kv::kRoundKeyBytes> key{};
  kv::HeaderKey(key.data());
  kv::ResetChainValue();
  kv::DecryptBlocks(key.data(), header, 1);
  for (int i = 0; i < 12; ++i)
    if (header[i] != 0) return 0;
  le::Store32(header + 12, static_cast<uint32_t>(count - 1));
  kv::ResetChainValue();
  kv::EncryptBlocks(key.data(), header, 1);
  platform::SecureZero(key.data(), key.size());
  if (!f.Seek(offset).ok() || !f.Write(header, sizeof header).ok() || !f.Flush().ok()) return 0;
  return f.Close().ok() ? 1 : 0;
} catch (const std::bad_alloc&) {
  return 0;
}

}  // namespace zk::protect
