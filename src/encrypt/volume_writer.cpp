// Volumes and entries of both layouts. Every piece (raw chunk or stream piece) is encrypted on
// its own under the padded framing; a volume boundary falls only between whole pieces.
#include "encrypt/volume_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "cipher/key_derivation.h"
#include "cipher/packed_block.h"
#include "cipher/zlib10_parallel.h"
#include "encrypt/container_set.h"
#include "encrypt/read_ahead.h"
#include "format/container_format.h"
#include "format/split_threshold.h"
#include "platform/global_memory.h"
#include "platform/secure_memory.h"
#include "platform/strings.h"
#include "progress/dialogs.h"
#include "progress/texts.h"

namespace zk::encrypt {

using format::kPieceSize;
using platform::File;
using platform::OpenMode;

namespace {

// The stream layout's piece buffer holds one piece and its padding.
constexpr std::size_t kBufferSize = kPieceSize + 32;
// Every entry's output reaches the volume in writes of up to kWriteBatch bytes (a record, a
// name, a head chunk and a batch of raw chunks fit); runs of raw chunks from kDirectWrite
// bytes on are written from the batch that holds them.
constexpr std::size_t kWriteBatch = std::size_t{1} << 18;
constexpr std::size_t kDirectWrite = std::size_t{1} << 17;
// How much written output is handed to the disk at a time.
constexpr uint64_t kWritebackChunk = uint64_t{8} << 20;
static_assert(kWriteBatch >=
              format::kEntryRecordSize + format::kMaxNameBytes + 1 + format::kMaxHeadChunk + kDirectWrite);

void ShowError(std::u16string_view text) {
  progress::ShowMessageBox(text, progress::kProductCaption, ZK_MB_ICONERROR, ZK_MB_OK);
}

// Derives the entry key once per context.
bool EnsureKey(EncryptContext& c, const char* password) {
  if (c.has_key) return true;
  if (!password) return false;
  uint8_t key[32];
  cipher::PasswordSpan span{reinterpret_cast<const uint8_t*>(password),
                            static_cast<int32_t>(std::strlen(password))};
  if (cipher::DeriveKey(key, span, 32) != 0) return false;
  cipher::setupEncryptKey256(key, c.key.get());
  platform::SecureZero(key, sizeof key);
  c.has_key = true;
  return true;
}

// The entry name: the source path after the base folder and its separator, with the
// container's backslashes. Empty when the source is not below the base folder.
std::u16string EntryName(const std::u16string& source, const std::u16string& base) {
  std::size_t skip = base.size() + 1;
  if (source.size() <= skip || source.compare(0, base.size(), base) != 0 ||
      !platform::IsPathSeparator(source[base.size()]))
    return {};
  std::u16string name = source.substr(skip);
  for (auto& ch : name)
    if (platform::IsPathSeparator(ch)) ch = u'\\';
  return name;
}

std::vector<uint8_t> NameBytes(const std::u16string& name) {
  std::vector<uint8_t> bytes;
  bytes.reserve(name.size() * 2);
  for (char16_t ch : name) {
    bytes.push_back(static_cast<uint8_t>(ch & 0xFF));
    bytes.push_back(static_cast<uint8_t>(ch >> 8));
  }
  return bytes;
}

}  // namespace

bool QuerySourceFacts(const std::u16string& source, SourceFacts& facts) {
  auto times = platform::GetFileTimes(source);
  if (!times) return false;
  facts.times = *times;
  facts.attributes = platform::GetFileAttributes(source);
  if (facts.attributes == platform::kInvalidFileAttributes) return false;
  auto size = platform::GetFileSize(source);
  if (!size) return false;
  facts.size = *size;
  return true;
}

namespace {

// Checks the name and fills the record from the source's attributes and times (the facts
// when given, else the file system's answers). -1 (with a message for a name too long for
// readers) on failure.
int32_t FillRecord(const std::u16string& source, EncryptContext& c, format::EntryRecord& rec,
                   std::vector<uint8_t>& name_bytes, const SourceFacts* facts) {
  std::u16string name = EntryName(source, c.base_folder);
  if (name.empty() || name.size() > format::kMaxNameChars) return kFailed;
  if (name.size() > kMaxWrittenNameChars) {
    ShowError(FormatMessage(kMsgNameTooLong, source));
    return kFailed;
  }
  SourceFacts queried;
  if (!facts) {
    if (!QuerySourceFacts(source, queried)) return kFailed;
    facts = &queried;
  }
  rec = format::EntryRecord{};
  rec.size = facts->size;
  rec.attributes = facts->attributes;
  rec.creation_time = facts->times.creation;
  rec.access_time = facts->times.last_access;
  rec.write_time = facts->times.last_write;
  name_bytes = NameBytes(name);
  rec.name_bytes = static_cast<uint32_t>(name_bytes.size());
  return kOk;
}

// ---- Batched output -----------------------------------------------------------------------

// Counts n bytes written at the end of the volume. Large outputs are handed to the disk as
// they grow, so that writing overlaps the encryption instead of all waiting for the end
// (the hint's failure changes nothing).
void AfterWrite(EncryptContext& c, std::size_t n) {
  c.written += n;
  if (c.written - c.writeback_mark >= kWritebackChunk) {
    c.writeback.Ask(c.output, c.writeback_mark, c.written - c.writeback_mark);
    c.writeback_mark = c.written;
  }
}

// Writes what is pending; on failure the pending bytes are dropped (the entry fails).
bool Flush(EncryptContext& c) {
  if (c.pending_bytes == 0) return true;
  const std::size_t n = c.pending_bytes;
  c.pending_bytes = 0;
  if (!c.output.Write(c.pending.data(), n)) return false;
  AfterWrite(c, n);
  return true;
}

// Room for n (at most kWriteBatch) bytes at the end of the pending output, writing what is
// pending first when they do not fit; null when that write fails. Commit says how many
// were used.
uint8_t* Reserve(EncryptContext& c, std::size_t n) {
  if (c.pending_bytes + n > c.pending.size() && !Flush(c)) return nullptr;
  return c.pending.data() + c.pending_bytes;
}
void Commit(EncryptContext& c, std::size_t n) { c.pending_bytes += n; }

bool Append(EncryptContext& c, const void* data, std::size_t n) {
  uint8_t* p = Reserve(c, n);
  if (!p) return false;
  std::memcpy(p, data, n);
  Commit(c, n);
  return true;
}

// The volume offset of the next byte appended.
uint64_t OutputOffset(const EncryptContext& c) { return c.written + c.pending_bytes; }

// Drops the entry's unwritten output when it fails, so that the next write starts clean.
struct PendingGuard {
  explicit PendingGuard(EncryptContext& context) : c(context), start(OutputOffset(context)) {}
  ~PendingGuard() {
    if (!done) c.pending_bytes = start > c.written ? static_cast<std::size_t>(start - c.written) : 0;
  }
  EncryptContext& c;
  const uint64_t start;  // where the entry's output begins
  bool done = false;
};

// Rewrites the entry's record (or, after a split, its segment header): in the pending
// output while it is still there, else in the file, coming back to the end of what is
// written.
bool PatchRecord(EncryptContext& c, const format::EntryRecord& rec, uint32_t payload, uint32_t continues) {
  std::array<uint8_t, format::kEntryRecordSize> bytes{};
  std::size_t size;
  if (c.in_segment) {
    auto seg = format::SegmentHeader{payload, continues}.Encode();
    size = seg.size();
    std::memcpy(bytes.data(), seg.data(), size);
  } else {
    format::EntryRecord r = rec;
    r.payload = payload;
    r.continues = continues;
    bytes = r.Encode();
    size = bytes.size();
  }
  // A record is appended whole, and a flush writes all that is pending: it is either all
  // pending or all in the file.
  if (c.record_offset >= c.written) {
    std::memcpy(c.pending.data() + (c.record_offset - c.written), bytes.data(), size);
    return true;
  }
  return c.output.Seek(static_cast<int64_t>(c.record_offset)).ok() &&
         c.output.Write(bytes.data(), size).ok() && c.output.Seek(static_cast<int64_t>(c.written)).ok();
}

// Closes the current volume and opens the next one when the current one has reached the
// split threshold (the disguise image counts against it). `payload` is the entry's payload
// in the current volume; it starts again at 0 in the new one.
int32_t SplitIfFull(EncryptContext& c, const format::EntryRecord& rec, uint32_t& payload) {
  const WriterSettings& s = c.settings;
  if (c.volume_bytes + s.disguise_length < format::SplitThreshold()) return kOk;
  if (s.disguised) {
    auto trailer = format::EncodeTrailer(s.disguise_length);
    if (!Append(c, trailer.data(), trailer.size())) return kFailed;
  }
  if (!PatchRecord(c, rec, payload, c.set->split_off() + 1) || !Flush(c)) return kFailed;
  c.volume_bytes = 0;
  payload = 0;
  if (int32_t rc = c.set->Split(); rc != kOk) return rc;
  c.record_offset = OutputOffset(c);
  c.in_segment = true;
  uint8_t zeros[format::kSegmentHeaderSize] = {};
  if (!Append(c, zeros, sizeof zeros)) return kFailed;
  if (s.layout == 0) c.volume_bytes = format::kSegmentHeaderSize;
  return kOk;
}

// One progress step and a cancel poll, once per 40960 source bytes.
bool StepAndPoll(EncryptContext& c) {
  if (!c.settings.progress) return true;
  progress::StepProgress(c.settings.progress);
  return progress::IsCancelled(c.settings.progress) == 0;
}

// Appends the record and the name; remembers where the record is.
bool WriteRecord(EncryptContext& c, const format::EntryRecord& rec, const std::vector<uint8_t>& name) {
  c.record_offset = OutputOffset(c);
  c.in_segment = false;
  auto bytes = rec.Encode();
  return Append(c, bytes.data(), bytes.size()) && Append(c, name.data(), name.size());
}

// The work buffers and the head packer, made at the context's first entry.
bool PrepareBuffers(EncryptContext& c) {
  if (c.in_buffer.size() < format::kHeadBytes + kReadBatch) {
    if (!c.in_buffer.empty()) platform::SecureZero(c.in_buffer.data(), c.in_buffer.size());
    c.in_buffer.assign(format::kHeadBytes + kReadBatch, 0);
  }
  if (c.out_buffer.size() < kBufferSize) c.out_buffer.assign(kBufferSize, 0);
  if (c.pending.size() < kWriteBatch) c.pending.assign(kWriteBatch, 0);
  if (!c.packer) c.packer = std::make_unique<cipher::BlockPacker>();
  return true;
}

}  // namespace

WritebackHints::WritebackHints() : threaded_(cipher::Zlib10Threads() > 1) {}

WritebackHints::~WritebackHints() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void WritebackHints::Ask(File& file, uint64_t offset, uint64_t length) {
  if (threaded_ && !thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      threaded_ = false;
    }
  }
  if (!threaded_) {
    (void)file.StartWriteback(offset, length);  // a hint: its failure changes nothing
    return;
  }
  std::lock_guard<std::mutex> lk(mu_);
  file_ = &file;
  // Ranges waiting behind a slow one join it.
  if (!ranges_.empty() && ranges_.back().first + ranges_.back().second == offset)
    ranges_.back().second += length;
  else
    ranges_.emplace_back(offset, length);
  work_.notify_one();
}

void WritebackHints::Drain() {
  std::unique_lock<std::mutex> lk(mu_);
  idle_.wait(lk, [&] { return ranges_.empty() && !busy_; });
}

void WritebackHints::Run() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    work_.wait(lk, [&] { return stop_ || !ranges_.empty(); });
    if (ranges_.empty()) break;  // stopping with nothing left
    const auto range = ranges_.front();
    ranges_.pop_front();
    busy_ = true;
    File* file = file_;
    lk.unlock();
    (void)file->StartWriteback(range.first, range.second);
    lk.lock();
    busy_ = false;
    if (ranges_.empty()) idle_.notify_all();
  }
}

EncryptContext::EncryptContext() = default;
EncryptContext::~EncryptContext() {
  writeback.Drain();
  if (!in_buffer.empty()) platform::SecureZero(in_buffer.data(), in_buffer.size());
  if (!out_buffer.empty()) platform::SecureZero(out_buffer.data(), out_buffer.size());
}

std::u16string FormatMessage(std::u16string_view text, std::u16string_view arg) {
  std::u16string out(text);
  auto pos = out.find(u"%s");
  if (pos != std::u16string::npos) out.replace(pos, 2, arg);
  return out;
}

namespace {

// The source read on the caller's thread as the writer asks, into the context's buffers.
class DirectSource : public BatchSource {
 public:
  DirectSource(const std::u16string& path, EncryptContext& c) : path_(path), c_(c) {}
  bool Open() override {
    auto f = File::Open(path_, OpenMode::kRead);
    if (!f) return false;
    file_.emplace(std::move(*f));
    return true;
  }
  SourceBatch* Next() override {
    if (!c_.batch) c_.batch = std::make_unique<SourceBatch>();
    const std::size_t want = first_ ? format::kHeadBytes + kReadBatch : kReadBatch;
    ReadBatch(*file_, want, PlainRoom(c_.in_buffer, want), *c_.batch);
    EncryptBatch(first_, c_.key.get(), *c_.packer, c_.in_buffer.data(), *c_.batch);
    first_ = false;
    return c_.batch.get();
  }

 private:
  const std::u16string& path_;
  EncryptContext& c_;
  std::optional<File> file_;
  bool first_ = true;
};

// Appends n bytes of cipher text: small runs join the pending output, large ones are written
// from where they are, after what is pending.
bool AppendRun(EncryptContext& c, const uint8_t* data, std::size_t n) {
  if (n < kDirectWrite) return Append(c, data, n);
  if (!Flush(c) || !c.output.Write(data, n)) return false;
  AfterWrite(c, n);
  return true;
}

}  // namespace

bool FlushOutput(EncryptContext& c) { return Flush(c); }

const cipher::AesContext* EntryKey(EncryptContext& c) {
  return EnsureKey(c, c.settings.password) ? c.key.get() : nullptr;
}

int32_t EncryptFileEntry(const std::u16string& source, EncryptContext& c, const SourceFacts* facts,
                         BatchSource* read_ahead) {
  if (c.settings.layout != 0) return EncryptStreamEntry(c.settings.password, source, c, facts);

  DirectSource direct(source, c);
  BatchSource& src = read_ahead ? *read_ahead : direct;
  if (!src.Open()) {
    ShowError(FormatMessage(kMsgUnreadable, source));
    return kFailed;
  }
  progress::SetProgressText(c.settings.progress, source);
  format::EntryRecord rec;
  std::vector<uint8_t> name;
  if (int32_t rc = FillRecord(source, c, rec, name, facts); rc != kOk) return rc;
  if (int32_t rc = c.set->Open(); rc != kOk) return rc;
  if (!EnsureKey(c, c.settings.password) || !PrepareBuffers(c)) return kFailed;
  // An entry that fits in one write starts one when the pending output has no room for it,
  // so that its record can be patched where it waits.
  const uint64_t expected = format::kEntryRecordSize + name.size() + 1 + format::kMaxHeadChunk + rec.size +
                            17 * (rec.size / kPieceSize + 1);
  if (expected <= c.pending.size() && c.pending_bytes + expected > c.pending.size() && !Flush(c))
    return kFailed;
  PendingGuard guard(c);
  if (!WriteRecord(c, rec, name)) return kFailed;
  uint64_t record_bytes = format::kEntryRecordSize + name.size();

  // The source comes in batches: the head bytes and whole pieces after them, then whole
  // pieces. A batch is short only where the file ends, so the pieces fall on the same
  // offsets as when read one by one.
  SourceBatch* batch = src.Next();
  if (!batch || !batch->read_ok) return kFailed;

  // Head chunk: the first bytes as one encrypted packed block behind its length byte.
  const std::size_t head = batch->head_bytes;
  uint64_t total = 0;
  if (head > 0) {
    if (!batch->head_ok) return kFailed;
    total = head;
    c.bytes_since_step += static_cast<uint32_t>(head);
    if (!Append(c, batch->head, batch->head_length)) return kFailed;
    record_bytes += batch->head_length;
  }
  c.volume_bytes += record_bytes;

  // Raw chunks, in runs of pieces that end where the volume reaches the split threshold.
  const uint64_t threshold = format::SplitThreshold();
  const uint64_t image = c.settings.disguise_length;
  uint32_t payload = 0;
  std::size_t plain_at = head;
  while (head > 0) {
    std::size_t cipher_at = 0;
    while (cipher_at < batch->cipher_length) {
      if (int32_t rc = SplitIfFull(c, rec, payload); rc != kOk) return rc;
      std::size_t plain_end = plain_at, cipher_end = cipher_at;
      uint64_t volume = c.volume_bytes;
      do {
        const std::size_t n = std::min(kPieceSize, batch->bytes - plain_end);
        plain_end += n;
        cipher_end += cipher::PaddedLength(n);
        volume += cipher::PaddedLength(n);
      } while (cipher_end < batch->cipher_length && volume + image < threshold);
      const std::size_t run = cipher_end - cipher_at;
      if (!AppendRun(c, batch->cipher.data.get() + batch->cipher_offset + cipher_at, run)) return kFailed;
      payload += static_cast<uint32_t>(run);
      c.volume_bytes += run;
      cipher_at = cipher_end;
      for (; plain_at < plain_end; plain_at += kPieceSize) {
        const std::size_t n = std::min(kPieceSize, plain_end - plain_at);
        total += n;
        c.bytes_since_step += static_cast<uint32_t>(n);
        if (c.bytes_since_step >= kPieceSize) {
          if (!StepAndPoll(c)) return kCancelled;
          c.bytes_since_step = 0;
        }
      }
      plain_at = plain_end;
    }
    if (!batch->pieces_ok) return kFailed;
    if (batch->at_end) break;
    batch = src.Next();
    if (!batch || !batch->read_ok) return kFailed;
    if (batch->bytes == 0) break;
    plain_at = 0;
  }
  // The size is what was read, should the file have changed since it was looked up.
  rec.size = total;
  // The entry's last bytes stay pending: the next entry's go out in the same write.
  if (!PatchRecord(c, rec, payload, 0)) return kFailed;
  guard.done = true;
  return kOk;
}

int32_t EncryptStreamEntry(const char* password, const std::u16string& source, EncryptContext& c,
                           const SourceFacts* facts) {
  format::EntryRecord rec;
  std::vector<uint8_t> name;
  if (int32_t rc = FillRecord(source, c, rec, name, facts); rc != kOk) return rc;
  if (int32_t rc = c.set->Open(); rc != kOk) return rc;
  if (!EnsureKey(c, password) || !PrepareBuffers(c)) return kFailed;
  auto src = File::Open(source, OpenMode::kRead);
  if (!src) {
    ShowError(FormatMessage(kMsgUnreadable, source));
    return kFailed;
  }
  PendingGuard guard(c);
  if (!WriteRecord(c, rec, name)) return kFailed;
  progress::SetProgressText(c.settings.progress, source);

  // Deflated on the engine's threads; the output lags the input by at most 1/32 of a volume.
  cipher::Zlib10ParallelEncoder encoder(6, 0, format::SplitThreshold() / 32);
  uint32_t payload = 0;
  std::size_t fill = 0;  // compressed bytes waiting in the output buffer
  bool write_failed = false;
  auto write_piece = [&](std::size_t n) {
    std::size_t length = n;
    uint8_t* out = Reserve(c, cipher::PaddedLength(n));
    if (!out || cipher::encryptPadded(c.key.get(), c.out_buffer.data(), out, &length) != 0) {
      write_failed = true;
      return false;
    }
    Commit(c, length);
    payload += static_cast<uint32_t>(length);
    c.volume_bytes += length;
    return true;
  };
  cipher::ByteSink sink = [&](const uint8_t* data, std::size_t n) {
    while (n > 0) {
      std::size_t take = std::min(n, kPieceSize - fill);
      std::memcpy(c.out_buffer.data() + fill, data, take);
      fill += take;
      data += take;
      n -= take;
      if (fill == kPieceSize) {
        if (!write_piece(kPieceSize)) return false;
        fill = 0;
      }
    }
    return true;
  };

  uint64_t total = 0;
  for (;;) {
    auto n = src->Read(c.in_buffer.data(), kPieceSize);
    if (n) c.bytes_since_step += static_cast<uint32_t>(*n);
    if (c.bytes_since_step > kPieceSize - 1) {
      if (!StepAndPoll(c)) return kCancelled;
      c.bytes_since_step = 0;
    }
    if (!n) return kFailed;
    if (*n == 0) break;
    if (int32_t rc = SplitIfFull(c, rec, payload); rc != kOk) return rc;
    if (!encoder.Write(c.in_buffer.data(), *n, sink)) return kFailed;
    total += *n;
  }
  src->Close().ok();
  if (total > 0) {
    if (!encoder.Finish(sink) || write_failed) return kFailed;
    if (fill > 0 && !write_piece(fill)) return kFailed;
    uint8_t tail[8];
    format::Store32(tail, encoder.Crc32());  // of the source bytes, taken on the threads
    format::Store32(tail + 4, static_cast<uint32_t>(total));
    if (!Append(c, tail, sizeof tail)) return kFailed;
    payload += sizeof tail;
    c.volume_bytes += sizeof tail;
  }
  rec.size = total;
  // The entry's last bytes stay pending: the next entry's go out in the same write.
  if (!PatchRecord(c, rec, payload, 0)) return kFailed;
  guard.done = true;
  return kOk;
}

}  // namespace zk::encrypt
