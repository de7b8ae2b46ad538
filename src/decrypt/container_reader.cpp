#include "decrypt/container_reader.h"

#include <algorithm>
#include <cstring>

#include "cipher/key_derivation.h"
#include "cipher/packed_block.h"
#include "decrypt/stream_reader.h"
#include "format/path_helpers.h"
#include "platform/global_memory.h"
#include "platform/secure_memory.h"
#include "platform/strings.h"
#include "progress/dialogs.h"
#include "progress/progress.h"
#include "progress/texts.h"
#include "wipe/delete_folders.h"

namespace zk::decrypt {

using format::Load16;
using format::Load32;
using platform::File;
using platform::OpenMode;

// ---- Job progress window --------------------------------------------------------------------

progress::ProgressDialog*& JobProgress() {
  static progress::ProgressDialog* window = nullptr;
  return window;
}

void DestroyJobProgress() {
  auto*& w = JobProgress();
  if (w) progress::DestroyProgress(w);
  w = nullptr;
}

bool EnsureJobProgress(const DecryptContext& ctx) {
  auto*& w = JobProgress();
  if (w) return true;
  w = progress::OpenProgress(kProgressCaption, ZK_CLIP_DECRYPT);
  if (!w) return false;
  progress::SetProgressRange(w, ctx.progress_range, 1);
  progress::SetProgressPos(w, 0);
  progress::SetProgressText(w, progress::kPreparingFiles);
  return true;
}

// ---- Keys ------------------------------------------------------------------------------------

EntryKeys::~EntryKeys() = default;

bool EntryKeys::Make(const char* password, uint8_t version) {
  if (!password) return false;
  uint8_t key[cipher::kDerivedKeySize];
  cipher::PasswordSpan span{reinterpret_cast<const uint8_t*>(password),
                            static_cast<int32_t>(std::min<std::size_t>(std::strlen(password), INT32_MAX))};
  if (cipher::DeriveKey(key, span, 32) != 0) return false;
  legacy_form_ = version == 0;
  cipher::setupDecryptKey256(key, aes_.get());
  bool ok =
      cipher::makeKeyRecord(legacy_.get(), cipher::kDirDecrypt, 256, key, sizeof key) == cipher::kLegacyOk &&
      cipher::cipherInit(record_, cipher::kModeEcb, nullptr) == cipher::kLegacyOk;
  platform::SecureZero(key, sizeof key);
  return ok;
}

bool EntryKeys::Decrypt(const uint8_t* in, uint8_t* out, std::size_t* length) const {
  if (legacy_form_) return cipher::decryptPaddedLegacy(record_, legacy_.get(), in, out, length) == 0;
  return cipher::decryptPadded(aes_.get(), in, out, length) == 0;
}

// ---- Messages --------------------------------------------------------------------------------

void ShowNotFound(std::u16string_view path) {
  std::u16string text(kNotFoundFormat);
  auto at = text.find(u"%s");
  text.replace(at, 2, path);
  progress::ShowMessageBox(text, kErrorCaption, ZK_MB_ICONERROR, ZK_MB_OK);
}

void ShowCannotRead() { progress::ShowMessageBox(kCannotReadText, kErrorCaption, ZK_MB_ICONERROR, ZK_MB_OK); }

// ---- Volumes ---------------------------------------------------------------------------------

std::u16string VolumeSet::VolumeName(uint32_t k) const {
  int width = format::DigitCount(uint64_t(ExtraVolumes()) + 1);
  return format::ContinuationVolumeName(first_path, k, width, has_magic);
}

int32_t VolumeSet::Next(format::SegmentHeader* segment) {
  std::u16string name = VolumeName(current + 1);
  (void)file.Close();
  DropReadAhead();
  auto opened = File::Open(name, OpenMode::kRead);
  if (!opened) {
    ShowNotFound(name);
    return kFailed;
  }
  file = std::move(*opened);
  if (disguised && !file.Seek(offset)) return kFailed;
  if (has_magic) {
    format::HeaderBytes h;
    if (!ReadExact(h.data(), h.size())) return kFailed;
    // A volume of another set: not marked as a continuation, or predicted for another count.
    if (h[format::kOffVolumeMark] != format::kContinuationMark ||
        Load32(&h[format::kOffPredicted]) != Load32(&header[format::kOffPredicted])) {
      ShowCannotRead();
      return kFailed;
    }
  }
  uint8_t seg[format::kSegmentHeaderSize];
  if (!ReadExact(seg, sizeof seg)) return kFailed;
  *segment = format::SegmentHeader::Decode(seg);
  ++current;
  return kOk;
}

void VolumeSet::UseReadAhead(std::vector<uint8_t>& storage) {
  if (storage.size() < kReadAheadSize) storage.resize(kReadAheadSize);
  ahead_ = &storage;
  DropReadAhead();
}

platform::Result<std::size_t> VolumeSet::Read(void* out, std::size_t n) {
  if (!ahead_) return file.Read(out, n);
  auto* p = static_cast<uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    if (ahead_pos_ == ahead_len_) {
      // A request as large as the buffer gains nothing from passing through it.
      if (n - done >= ahead_->size()) {
        auto got = file.Read(p + done, n - done);
        if (!got) return got.error();
        return done + *got;
      }
      auto got = file.Read(ahead_->data(), ahead_->size());
      if (!got) return got.error();
      ahead_pos_ = 0;
      ahead_len_ = *got;
      if (ahead_len_ == 0) break;
    }
    std::size_t k = std::min(n - done, ahead_len_ - ahead_pos_);
    std::memcpy(p + done, ahead_->data() + ahead_pos_, k);
    ahead_pos_ += k;
    done += k;
  }
  return done;
}

platform::Status VolumeSet::ReadExact(void* out, std::size_t n) {
  auto got = Read(out, n);
  if (!got) return got.error();
  if (*got != n) return platform::OsError{EIO, "read: short"};
  return {};
}

platform::Status VolumeSet::ReadInPlace(std::size_t n, uint8_t* scratch, const uint8_t** data) {
  if (!ahead_) {
    *data = scratch;
    return file.ReadExact(scratch, n);
  }
  if (ahead_len_ - ahead_pos_ < n) {
    // Keep the unread rest at the front and fill up the buffer behind it.
    std::size_t rest = ahead_len_ - ahead_pos_;
    std::memmove(ahead_->data(), ahead_->data() + ahead_pos_, rest);
    ahead_pos_ = 0;
    ahead_len_ = rest;
    auto got = file.Read(ahead_->data() + rest, ahead_->size() - rest);
    if (!got) return got.error();
    ahead_len_ += *got;
    if (ahead_len_ < n) {
      ahead_pos_ = ahead_len_;
      return platform::OsError{EIO, "read: short"};
    }
  }
  *data = ahead_->data() + ahead_pos_;
  ahead_pos_ += n;
  return {};
}

platform::Status VolumeSet::Skip(uint64_t n) {
  std::size_t held = ahead_len_ - ahead_pos_;
  if (n <= held) {
    ahead_pos_ += static_cast<std::size_t>(n);
    return {};
  }
  n -= held;
  DropReadAhead();
  if (auto r = file.Seek(static_cast<int64_t>(n), platform::SeekFrom::kCurrent); !r) return r.error();
  return {};
}

// ---- Batched output --------------------------------------------------------------------------

BatchedOutput::BatchedOutput(File& file, std::vector<uint8_t>& storage) : file_(file), storage_(storage) {
  if (storage_.size() < kWriteBatchSize) storage_.resize(kWriteBatchSize);
}

platform::Status BatchedOutput::Reserve(std::size_t n) {
  if (storage_.size() - used_ >= n) return {};
  return Flush();
}

platform::Status BatchedOutput::Append(const uint8_t* data, std::size_t n) {
  if (auto r = Reserve(n); !r) return r;
  std::memcpy(End(), data, n);
  Commit(n);
  return {};
}

platform::Status BatchedOutput::Flush() {
  if (used_ == 0) return {};
  std::size_t n = used_;
  used_ = 0;
  if (auto r = file_.Write(storage_.data(), n); !r) return r;
  // Large files are handed to the disk as they grow, so that writing overlaps the decryption
  // instead of all waiting for the end (the hint's failure changes nothing).
  written_ += n;
  if (written_ - writeback_mark_ >= kWritebackChunk) {
    (void)file_.StartWriteback(writeback_mark_, written_ - writeback_mark_);
    writeback_mark_ = written_;
  }
  return {};
}

// ---- Opening and the header ------------------------------------------------------------------

namespace {

// Opens a volume, seeks to the container and reads its header. False on any failure.
bool ReadHeaderAt(File& file, const std::u16string& path, bool disguised, uint32_t offset,
                  format::HeaderBytes& header) {
  auto opened = File::Open(path, OpenMode::kRead);
  if (!opened) return false;
  file = std::move(*opened);
  if (disguised && !file.Seek(offset)) return false;
  return file.ReadExact(header.data(), header.size()).ok();
}

bool HasMagic(const format::HeaderBytes& h) { return Load32(&h[format::kOffMagic]) == format::kMagic; }

}  // namespace

int32_t OpenContainer(std::u16string& path, DecryptContext& ctx, bool disguise_rules, VolumeSet& set,
                      OpenedHeader& opened) {
  set.disguised = disguise_rules && ctx.disguised;
  set.offset = set.disguised ? ctx.disguise_offset : 0;
  set.current = 0;
  format::HeaderBytes h;
  if (!ReadHeaderAt(set.file, path, set.disguised, set.offset, h)) return kFailed;
  set.has_magic = HasMagic(h);
  if (set.has_magic && h[format::kOffVolumeMark] == format::kContinuationMark) {
    uint32_t predicted = Load32(&h[format::kOffPredicted]);
    (void)set.file.Close();
    auto first = format::FirstVolumeName(path);
    if (!first) return kFailed;
    if (!format::ExistFile(*first)) {
      ShowNotFound(*first);
      return kFailed;
    }
    if (set.disguised) {
      if (!format::IsDisguisedContainer(*first)) {
        ShowCannotRead();
        return kFailed;
      }
      set.offset = ctx.disguise_offset = format::ReadDisguiseOffset(*first);
    }
    if (!ReadHeaderAt(set.file, *first, set.disguised, set.offset, h)) {
      ShowNotFound(*first);
      return kFailed;
    }
    if (!HasMagic(h) || h[format::kOffVolumeMark] != format::kFirstVolumeMark ||
        Load32(&h[format::kOffPredicted]) != predicted)
      return kFailed;
    path = *first;
  }
  if (!set.has_magic) {
    // Early containers: a 64-byte header, the data right after it.
    if (!set.file.Seek(set.offset + format::kLegacyHeaderSize)) return kFailed;
    std::fill(h.begin() + format::kLegacyHeaderSize, h.end(), 0);
  }
  set.first_path = path;
  set.header = h;
  ctx.container_path = path;

  int32_t counter = 0, limit = 0;
  switch (format::DecryptAttemptBlock(&h[format::kOffBlockA], &counter)) {
    case format::AttemptBlock::kCipherFailure:
      return kFailed;
    case format::AttemptBlock::kNotContainer:
      return kNotContainer;
    case format::AttemptBlock::kOk:
      break;
  }
  if (counter != format::kUnlimitedAttempts && counter < 1) return kAttemptsUsedUp;
  switch (format::DecryptAttemptBlock(&h[format::kOffBlockC], &limit)) {
    case format::AttemptBlock::kCipherFailure:
      return kFailed;
    case format::AttemptBlock::kNotContainer:
      return kNotContainer;
    case format::AttemptBlock::kOk:
      break;
  }
  opened.counter = counter;
  opened.limit = limit;
  auto times = platform::GetFileTimes(path);
  if (times) opened.times = *times;
  opened.attributes = platform::GetFileAttributes(path);

  // The context keeps the header with blocks A and C in plain form.
  ctx.header = h;
  std::memset(&ctx.header[format::kOffBlockA], 0, 16);
  format::Store32(&ctx.header[format::kOffBlockA + 12], static_cast<uint32_t>(counter));
  std::memset(&ctx.header[format::kOffBlockC], 0, 16);
  format::Store32(&ctx.header[format::kOffBlockC + 12], static_cast<uint32_t>(limit));
  ctx.extra_volumes = set.ExtraVolumes();
  ctx.entries_restored = 0;
  ctx.version = h[format::kOffVersion];
  return kOk;
}

// ---- Attempt counter -------------------------------------------------------------------------

int32_t WriteAttemptCounter(const VolumeSet& set, int32_t counter, const OpenedHeader& opened) {
  uint8_t block[16];
  if (!format::EncryptAttemptBlock(counter, block)) return kFailed;
  const std::u16string& path = set.first_path;
  bool read_only = opened.attributes != platform::kInvalidFileAttributes &&
                   (opened.attributes & platform::kFileAttributeReadOnly);
  if (read_only) (void)platform::SetFileAttributes(path, platform::kFileAttributeNormal);
  int32_t rc = kFailed;
  if (auto file = File::Open(path, OpenMode::kReadWrite)) {
    if (file->Seek(set.offset) && file->Write(block, sizeof block) && file->Close()) rc = kOk;
  }
  (void)platform::SetFileTimes(path, opened.times);
  if (read_only) (void)platform::SetFileAttributes(path, opened.attributes);
  return rc;
}

int32_t CountWrongPassword(const VolumeSet& set, const OpenedHeader& opened) {
  if (opened.counter == format::kUnlimitedAttempts) return kWrongPassword;
  return WriteAttemptCounter(set, opened.counter - 1, opened) == kOk ? kWrongPassword : kFailed;
}

int32_t ResetAttemptCounter(const VolumeSet& set, const OpenedHeader& opened, const DecryptContext& ctx) {
  if (ctx.delete_mode != 0 || opened.counter == opened.limit) return kOk;
  return WriteAttemptCounter(set, opened.limit, opened);
}

// ---- Entries ---------------------------------------------------------------------------------

namespace {

// Source: a File or a VolumeSet.
template <class Source>
int32_t ReadEntryHeadFrom(Source& file, uint8_t version, EntryHead& out) {
  uint8_t rec[format::kEntryRecordSize];
  auto got = file.Read(rec, sizeof rec);
  if (!got) return kFailed;
  if (*got < sizeof rec) return 0;
  std::memcpy(out.raw.data(), rec, sizeof rec);
  out.record = format::EntryRecord::Decode(rec);
  uint32_t n = out.record.name_bytes;
  if (n == 0 || n > format::kMaxNameBytes) return kFailed;
  uint8_t raw[format::kMaxNameBytes];
  if (!file.ReadExact(raw, n)) return kFailed;
  if (version < format::kVersionUtf16) {
    auto name = platform::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(raw), n));
    if (!name) return kFailed;
    out.name = std::move(*name);
  } else {
    if (n % 2) return kFailed;
    out.name.resize(n / 2);
    for (uint32_t i = 0; i < n / 2; ++i) out.name[i] = static_cast<char16_t>(Load16(raw + 2 * i));
  }
  return 1;
}

}  // namespace

int32_t ReadEntryHead(File& file, uint8_t version, EntryHead& out) { return ReadEntryHeadFrom(file, version, out); }
int32_t ReadEntryHead(VolumeSet& set, uint8_t version, EntryHead& out) { return ReadEntryHeadFrom(set, version, out); }

bool EntryRelativePath(std::u16string_view name, std::u16string* relative) {
  if (name.empty()) return false;
  std::u16string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = name.find(u'\\', pos);
    std::u16string_view part = name.substr(pos, end == std::u16string_view::npos ? end : end - pos);
    if (part.empty() || part == u"." || part == u"..") return false;
    for (char16_t c : part)
      if (c == 0 || c == u'/' || c == u':') return false;
    if (!out.empty()) out += platform::kPathSeparator;
    out += part;
    if (end == std::u16string_view::npos) break;
    pos = end + 1;
  }
  *relative = std::move(out);
  return true;
}

std::u16string AbsoluteFolder(std::u16string_view folder) {
  std::u16string out(folder);
  if (!out.empty() && platform::IsPathSeparator(out[0])) return out;
  auto cwd = platform::GetCurrentDirectory();
  if (!cwd) return out;
  std::u16string abs = *cwd;
  if (abs.empty() || !platform::IsPathSeparator(abs.back())) abs += platform::kPathSeparator;
  if (out.size() >= 2 && out[0] == u'.' && platform::IsPathSeparator(out[1])) out.erase(0, 2);
  return abs + out;
}

std::u16string ContainerFolder(std::u16string_view path) {
  return AbsoluteFolder(platform::UpToLastSeparator(path));
}

bool NoLinksOnTheWay(std::u16string_view base, std::u16string_view relative) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t sep = relative.find(platform::kPathSeparator, pos);
    if (sep == std::u16string_view::npos) return true;
    std::u16string prefix(base);
    prefix += relative.substr(0, sep);
    if (platform::IsSymlink(prefix)) return false;
    pos = sep + 1;
  }
}

std::u16string Destination(std::u16string_view folder, std::u16string_view relative) {
  std::u16string d(folder);
  d += relative;
  return d;
}

std::u16string ResListLine(std::u16string_view destination, const ZkRestoreInfo* info) {
  const uint8_t* b = info->bytes;
  std::u16string jpeg;
  for (std::size_t i = 0; i < kRestoreImageChars; ++i) {
    char16_t c = static_cast<char16_t>(Load16(b + kRestoreImagePath + 2 * i));
    if (!c) break;
    jpeg += c;
  }
  std::string split = std::to_string(static_cast<int32_t>(Load32(b + kRestoreSplitSize)));
  std::u16string line = u"/name=\"";
  line += destination;
  line += u"\" /splitsize=\"";
  line.append(split.begin(), split.end());
  line += u"\" /jpegname=\"";
  line += jpeg;
  line += u"\"";
  return line;
}

int32_t AskOverwrite(DecryptContext& ctx, std::u16string_view path) {
  progress::OverwriteDialog dialog;
  dialog.message = std::u16string(path);
  if (dialog.DoModal() == progress::kIdCancel) return kCancelled;
  switch (dialog.answer) {
    case progress::OverwriteChoice::kYes:
      ctx.overwrite_mode = kOverwriteAskLastYes;
      return kOk;
    case progress::OverwriteChoice::kOverwriteAll:
      ctx.overwrite_mode = kOverwriteAll;
      return kOk;
    default:
      ctx.overwrite_mode = kOverwriteLastNo;
      progress::ShowMessageBox(kDeclinedText, progress::kProductCaption, ZK_MB_ICONWARNING, ZK_MB_OK);
      return kDeclined;
  }
}

platform::Result<File> CreateRestoredFile(std::u16string_view path) {
  if (platform::Exists(path) && !platform::IsSymlink(path))
    (void)platform::SetFileAttributes(path, platform::kFileAttributeNormal);
  return File::Open(path, OpenMode::kWriteNoFollow);
}

int32_t WriteFailure(const platform::OsError& error) { return error.IsDiskFull() ? kDiskFull : kFailed; }

bool RestoreTimesAndAttributes(std::u16string_view path, const format::EntryRecord& record) {
  platform::FileTimes t{record.creation_time, record.access_time, record.write_time};
  if (!platform::SetFileTimes(path, t)) return false;
  (void)platform::SetFileAttributes(path, record.attributes);
  return true;
}

int32_t ExtractDisguiseImage(const VolumeSet& set, const DecryptContext& ctx) {
  auto in = File::Open(set.first_path, OpenMode::kRead);
  if (!in) return kFailed;
  auto out = File::Open(ctx.disguise_image_path, OpenMode::kWriteNoFollow);
  if (!out) return kFailed;
  uint8_t piece[1024];
  uint32_t left = set.offset;
  while (left) {
    std::size_t n = std::min<std::size_t>(left, sizeof piece);
    if (!in->ReadExact(piece, n)) return kFailed;
    if (auto w = out->Write(piece, n); !w) return WriteFailure(w.error());
    left -= static_cast<uint32_t>(n);
  }
  return out->Close() ? kOk : kFailed;
}

// ---- Chunked layout ---------------------------------------------------------------------------

int32_t SkipPayload(VolumeSet& set, uint64_t left, uint32_t continues) {
  for (;;) {
    if (left && !set.Skip(left)) return kFailed;
    if (!continues || !set.MoreVolumes()) return kOk;
    format::SegmentHeader seg;
    if (int32_t rc = set.Next(&seg)) return rc;
    left = seg.payload;
    continues = seg.continues;
  }
}

int32_t DecodeHeadChunk(VolumeSet& set, const EntryKeys& keys, std::vector<uint8_t>& head) {
  uint8_t length = 0;
  if (!set.ReadExact(&length, 1)) return kFailed;
  if (length < format::kMinHeadChunk || length > format::kMaxHeadChunk) return kFailed;
  uint8_t cipher_text[format::kMaxHeadChunk];
  uint8_t plain[format::kMaxHeadChunk];
  auto got = set.Read(cipher_text, length);
  if (!got || *got != length) return kWrongPassword;
  std::size_t n = length;
  if (!keys.Decrypt(cipher_text, plain, &n)) return kWrongPassword;
  std::size_t unpacked = 0;
  platform::GlobalBlock block(cipher::unpackBlock(plain, n, &unpacked));
  platform::SecureZero(plain, sizeof plain);
  if (!block) return kWrongPassword;
  const auto* data = static_cast<const uint8_t*>(platform::GlobalLock(block.get()));
  head.assign(data, data + unpacked);
  platform::SecureZero(const_cast<uint8_t*>(data), unpacked);
  platform::GlobalUnlock(block.get());
  return kOk;
}

int32_t CopyRawChunks(VolumeSet& set, const EntryKeys& keys, uint64_t left, uint32_t continues, File& out,
                      DecryptContext& ctx, std::vector<uint8_t>& in, std::vector<uint8_t>& plain,
                      const std::vector<uint8_t>* head) {
  if (!set.HasReadAhead() && in.size() < kInputBufferSize) in.resize(kInputBufferSize);
  BatchedOutput batch(out, plain);
  // Every way out writes what was restored; a write that fails then decides the result, as
  // it came before whatever ended the copy.
  auto finish = [&batch](int32_t rc) -> int32_t {
    if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
    return rc;
  };
  if (head) {
    if (auto w = batch.Append(head->data(), head->size()); !w) return WriteFailure(w.error());
  }
  for (;;) {
    if (left == 0) {
      if (!continues || !set.MoreVolumes()) return finish(kOk);
      // Written before the next volume is looked for, so that a full disk stops the copy
      // before any message about that volume.
      if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
      format::SegmentHeader seg;
      if (int32_t rc = set.Next(&seg)) return rc;
      left = seg.payload;
      continues = seg.continues;
      continue;
    }
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, format::kPieceSize));
    if (left - n == 1) ++n;  // the count byte that follows a full last piece
    // A volume that ends before its payload does is damaged: the entry cannot be completed.
    const uint8_t* cipher_text = nullptr;
    if (!set.ReadInPlace(n, in.data(), &cipher_text)) return finish(kFailed);
    left -= n;
    ctx.bytes_since_step += static_cast<uint32_t>(n);
    if (auto w = batch.Reserve(n); !w) return WriteFailure(w.error());
    std::size_t m = n;
    if (!keys.Decrypt(cipher_text, batch.End(), &m)) return finish(kFailed);
    batch.Commit(m);
    if (ctx.bytes_since_step >= format::kPieceSize) {
      if (auto* w = JobProgress()) {
        progress::StepProgress(w);
        if (progress::IsCancelled(w)) return finish(kCancelled);
      }
      ctx.bytes_since_step = 0;
    }
  }
}

namespace {

// The chunked layout's entry loop. Returns the container's result before the counter rules;
// *wrong is set when a wrong password was found.
int32_t ReadChunkedEntries(VolumeSet& set, const EntryKeys& keys, const std::u16string& base, DecryptContext& ctx,
                           ZkRestoreInfo* info, std::u16string* last_destination, bool* wrong) {
  int32_t result = kOk;
  std::vector<std::u16string> created;
  std::vector<uint8_t> in, head;  // in: unused while the set reads ahead
  for (;;) {
    EntryHead e;
    int32_t r = ReadEntryHead(set, ctx.version, e);
    if (r == 0) break;
    if (r < 0) return kFailed;
    std::u16string relative;
    if (!EntryRelativePath(e.name, &relative)) return kFailed;
    std::u16string dest = Destination(base, relative);
    if (info && ctx.reslist && set.header[format::kOffFolderFlag] == 0) ctx.reslist->push_back(ResListLine(dest, info));
    ctx.entries_restored = std::min<uint32_t>(ctx.entries_restored + 1, 5);
    if (!NoLinksOnTheWay(base, relative) || !format::MakeFolderChain(dest, &created)) {
      wipe::RemoveCreatedFolders(&created);
      return kFailed;
    }
    if (e.record.size == 0) {
      auto out = CreateRestoredFile(dest);
      if (!out || !out->Close()) return kFailed;
    } else {
      int32_t rc = DecodeHeadChunk(set, keys, head);
      if (rc == kWrongPassword) {
        *wrong = true;
        wipe::RemoveCreatedFolders(&created);
        return kWrongPassword;
      }
      if (rc) return rc;
      if (ctx.overwrite_mode != kOverwriteAll && format::ExistFile(dest)) {
        rc = AskOverwrite(ctx, dest);
        if (rc == kCancelled) return rc;
        if (rc == kDeclined) {
          // The entry is left out, with the rest of its payload in later volumes.
          result = kDeclined;
          if (int32_t s = SkipPayload(set, e.record.payload, e.record.continues)) return s;
          continue;
        }
      }
      auto out = CreateRestoredFile(dest);
      if (!out) return kFailed;
      ctx.restored_path = dest;
      *last_destination = dest;
      if (!EnsureJobProgress(ctx)) {
        // The head goes out with the chunks; here nothing more follows it.
        if (auto w = out->Write(head.data(), head.size()); !w) return WriteFailure(w.error());
        return kFailed;
      }
      progress::SetProgressText(JobProgress(), progress::kPreparingFiles);
      progress::SetProgressText(JobProgress(), dest);
      rc = CopyRawChunks(set, keys, e.record.payload, e.record.continues, *out, ctx, in, ctx.write_batch, &head);
      if (rc) return rc;
      if (auto c = out->Close(); !c) return WriteFailure(c.error());
      if (!RestoreTimesAndAttributes(dest, e.record)) return kFailed;
      continue;
    }
    ctx.restored_path = dest;
    *last_destination = dest;
    if (!EnsureJobProgress(ctx)) return kFailed;
    progress::SetProgressText(JobProgress(), progress::kPreparingFiles);
    progress::SetProgressText(JobProgress(), dest);
    if (!RestoreTimesAndAttributes(dest, e.record)) return kFailed;
  }
  return result;
}

// The disguise picture's file name, from the container's path.
std::u16string DisguiseImageName(const std::u16string& path, bool split) {
  std::size_t end = path.size();
  std::size_t dot = format::ExtensionStart(path);
  if (dot != std::u16string::npos) end = dot;
  if (split) {
    std::size_t us = path.find_last_of(u'_', end ? end - 1 : 0);
    if (us != std::u16string::npos && us >= format::FileNameStart(path)) end = us;
  }
  return path.substr(0, end) + kDisguiseSuffix + u".jpg";
}

}  // namespace

int32_t ReadContainer(std::u16string& path, std::u16string* output_folder, DecryptContext& ctx,
                      ZkRestoreInfo* info) {
  VolumeSet set;
  OpenedHeader opened;
  if (int32_t rc = OpenContainer(path, ctx, true, set, opened)) return rc;

  if (info && set.ExtraVolumes() > 0)
    format::Store32(info->bytes + kRestoreSplitSize, Load16(&set.header[format::kOffSplitMiB]));
  if (info && ctx.disguised) {
    ctx.disguise_image_path = DisguiseImageName(path, set.ExtraVolumes() > 0);
    std::size_t n = std::min(ctx.disguise_image_path.size(), kRestoreImageChars - 1);
    std::memset(info->bytes + kRestoreImagePath, 0, 2 * kRestoreImageChars);
    for (std::size_t i = 0; i < n; ++i)
      format::Store16(info->bytes + kRestoreImagePath + 2 * i, ctx.disguise_image_path[i]);
  }

  EntryKeys keys;
  if (!keys.Make(ctx.password, ctx.version)) return kFailed;
  set.UseReadAhead(ctx.read_ahead);
  std::u16string base = output_folder ? AbsoluteFolder(*output_folder) : ContainerFolder(path);
  bool extract_image = info && ctx.disguised && Load32(info->bytes + kRestoreExtractFlag) != 0;

  if (Load32(&set.header[format::kOffLayout]) == 0) {
    std::u16string last;
    bool wrong = false;
    int32_t rc = ReadChunkedEntries(set, keys, base, ctx, info, &last, &wrong);
    if (wrong) return CountWrongPassword(set, opened);
    if (rc != kOk && rc != kDeclined) return rc;
    if (extract_image && ExtractDisguiseImage(set, ctx) != kOk) return kFailed;
    (void)set.file.Close();
    if (rc == kOk) {
      if (int32_t reset = ResetAttemptCounter(set, opened, ctx)) return reset;
    }
    if (output_folder && !last.empty()) *output_folder = last;
    return rc;
  }

  int32_t rc = ReadStreamEntries(keys, set, base, ctx, info);
  if (rc == kWrongPassword) return CountWrongPassword(set, opened);
  if (rc != kOk && rc != kDeclined) return rc;
  // The first entry names what was restored.
  VolumeSet first;
  format::HeaderBytes h;
  EntryHead e;
  std::u16string relative;
  if (!ReadHeaderAt(first.file, set.first_path, set.disguised, set.offset, h)) return kFailed;
  if (!set.has_magic && !first.file.Seek(set.offset + format::kLegacyHeaderSize)) return kFailed;
  if (ReadEntryHead(first.file, ctx.version, e) != 1 || !EntryRelativePath(e.name, &relative)) return kFailed;
  std::u16string dest = Destination(base, relative);
  ctx.restored_path = dest;
  if (info && ctx.reslist && set.header[format::kOffFolderFlag] == 0) ctx.reslist->push_back(ResListLine(dest, info));
  if (output_folder) *output_folder = dest;
  (void)set.file.Close();
  if (rc == kOk) {
    if (int32_t reset = ResetAttemptCounter(set, opened, ctx)) return reset;
  }
  return rc;
}

}  // namespace zk::decrypt
