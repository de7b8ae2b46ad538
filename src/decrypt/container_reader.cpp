/*
 * Opens an encrypted container, restores its entries to disk and keeps the count of password
 * attempts stored in its header. ReadContainer drives it: OpenContainer finds the first volume and
 * decodes the header, EntryKeys turns the password into key schedules, and the header's layout
 * word then selects the chunked loop or the stream reader. VolumeSet gives both a run of bytes
 * that crosses from volume to volume, with an optional read-ahead buffer. Decrypted pieces go
 * through BatchedOutput to a file, or for small entries into memory and on to write-behind
 * workers. Results travel as codes, while details sit in a shared last-failure record that decides
 * whether a failed decode counts as a wrong password or as damage.
 */
#include "decrypt/container_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "cipher/key_derivation.h"
#include "cipher/packed_block.h"
#include "cipher/zlib10.h"
#include "decrypt/restored_file.h"
#include "decrypt/stream_reader.h"
#include "format/path_helpers.h"
#include "format/restored_files.h"
#include "platform/file_lock.h"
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
  // One window serves the whole process; returning the pointer by reference lets the open and
  // destroy functions replace it in place.
  static progress::ProgressDialog* window = nullptr;
  return window;
}

// Does nothing when no window is open. Clearing the shared pointer makes the next
// EnsureJobProgress open a new window instead of using a destroyed one.
void DestroyJobProgress() {
  auto*& w = JobProgress();
  if (w) progress::DestroyProgress(w);
  w = nullptr;
}

// Opened late, when the first entry is about to be written. Later calls return at once and leave
// the range and position alone, so the bar runs on from entry to entry.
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

// Derives a 32-byte key from the password's bytes and builds both the current and the legacy key
// schedule from it. A null password or a failed derivation gives false, and the object must not be
// used for decrypting then.
bool EntryKeys::Make(const char* password, uint8_t version) {
  if (!password) return false;
  uint8_t key[cipher::kDerivedKeySize];
  // The span's length is a signed 32-bit number, so a longer password is clamped instead of
  // wrapping to a negative length.
  cipher::PasswordSpan span{reinterpret_cast<const uint8_t*>(password),
                            static_cast<int32_t>(std::min<std::size_t>(std::strlen(password), INT32_MAX))};
  if (cipher::DeriveKey(key, span, 32) != 0) return false;
  // Version 0 alone decrypts through the legacy routines. Both schedules are set up whatever the
  // version, so a failure of the legacy setup fails newer containers too.
  legacy_form_ = version == 0;
  cipher::setupDecryptKey256(key, aes_.get());
  bool ok =
      cipher::makeKeyRecord(legacy_.get(), cipher::kDirDecrypt, 256, key, sizeof key) == cipher::kLegacyOk &&
      cipher::cipherInit(record_, cipher::kModeEcb, nullptr) == cipher::kLegacyOk;
  // The schedules now hold what decryption needs, so the raw key does not stay on the stack.
  platform::SecureZero(key, sizeof key);
  return ok;
}

// Checks the padding of a piece whose length is not a multiple of 16; such a piece ends in a count
// byte after its full blocks. With 33 cipher bytes and 27 plain ones, indexes 27 to 31 must be
// zero, and index 32 is the count byte's place and is not looked at. Pieces of whole blocks have
// no filler, and the legacy form is not checked, so both pass.
bool EntryKeys::FillerIsZero(const uint8_t* plain, std::size_t plain_length,
                             std::size_t cipher_length) const {
  if (legacy_form_ || cipher_length % 16 == 0) return true;
  for (std::size_t i = plain_length; i < cipher_length - 1; ++i)
    if (plain[i] != 0) return false;
  return true;
}

// The length goes in as the number of cipher bytes and comes out as the number of plain bytes, so
// callers pass a copy when they still need the first value.
bool EntryKeys::Decrypt(const uint8_t* in, uint8_t* out, std::size_t* length) const {
  if (legacy_form_) return cipher::decryptPaddedLegacy(record_, legacy_.get(), in, out, length) == 0;
  return cipher::decryptPadded(aes_.get(), in, out, length) == 0;
}

// ---- Messages --------------------------------------------------------------------------------

void ShowNotFound(std::u16string_view path) {
  // The format text must contain the %s mark: without it find returns npos and replace throws.
  std::u16string text(kNotFoundFormat);
  auto at = text.find(u"%s");
  text.replace(at, 2, path);
  progress::ShowMessageBox(text, kErrorCaption, ZK_MB_ICONERROR, ZK_MB_OK);
}

void ShowCannotRead() { progress::ShowMessageBox(kCannotReadText, kErrorCaption, ZK_MB_ICONERROR, ZK_MB_OK); }

// ---- Volumes ---------------------------------------------------------------------------------

std::u16string VolumeSet::VolumeName(uint32_t k) const {
  // The digits come from the number of volumes in the whole set, so each name has the same width:
  // with 9 extra volumes the width is that of 10, also for volume 2. Widening to 64 bits keeps the
  // addition from wrapping.
  int width = format::DigitCount(uint64_t(ExtraVolumes()) + 1);
  return format::ContinuationVolumeName(first_path, k, width, has_magic);
}

// Leaves the current volume, opens the following one and reads the segment header that precedes
// the entry's remaining data. Numbers count from 0 here and from 1 in messages: in the first
// volume, current is 0, the entry must carry 1, and a report would speak of volume 2. Callers
// check MoreVolumes first, as this method does not.
int32_t VolumeSet::Next(format::SegmentHeader* segment, uint32_t continues) {
  // The flag an entry carries out of a volume counts the volumes split off so far, which is
  // the number of the volume it goes on in.
  if (continues != current + 1)
    return Damaged(*this, {},
                   "an entry goes on in volume " + std::to_string(continues + 1) + " after volume " +
                       std::to_string(current + 1));
  std::u16string name = VolumeName(current + 1);
  (void)file.Close();
  // What is left in the buffer belongs to the volume just closed; kept, it would be handed out as
  // the first bytes of the next one.
  DropReadAhead();
  auto opened = File::Open(name, OpenMode::kRead);
  if (!opened) {
    format::NoteFailure(format::FailureKind::kMissingVolume, name, {}, "the volume cannot be opened");
    ShowNotFound(name);
    return kFailed;
  }
  file = std::move(*opened);
  // Raised only once the volume is open, so a failed open leaves the number at the volume before.
  ++current;
  // The volumes of a disguised set each start with a picture, and the first volume's offset is
  // used for them all.
  if (disguised && !file.Seek(offset)) return Damaged(*this, {}, "the volume is shorter than its picture");
  if (has_magic) {
    format::HeaderBytes h;
    if (!ReadExact(h.data(), h.size()))
      return Damaged(*this, {}, "the volume is cut short inside its header");
    // A volume of another set: not marked as a continuation, or its header differs from the
    // first volume's in a field the whole set shares.
    if (!format::SameSetHeader(header, h)) {
      // Noted as a kind of its own, apart from damage: the file may be whole and merely belong
      // elsewhere.
      format::NoteFailure(format::FailureKind::kForeignVolume, name, {},
                          "the volume's header does not match the first volume's");
      ShowCannotRead();
      return kFailed;
    }
  }
  uint8_t seg[format::kSegmentHeaderSize];
  if (!ReadExact(seg, sizeof seg)) return Damaged(*this, {}, "the volume is cut short before its data");
  *segment = format::SegmentHeader::Decode(seg);
  return kOk;
}

// Tells whether a seek went beyond the end of the volume, which a seek itself does not report.
// Unread bytes in the buffer prove that it did not. Standing exactly at the end is fine: in a file
// of 1000 bytes position 1000 gives false and 1001 gives true. A position or size that cannot be
// found counts as past the end.
bool VolumeSet::PastEnd() {
  if (ahead_ && ahead_pos_ < ahead_len_) return false;
  auto at = file.Tell();
  auto size = file.Size();
  return !at || !size || *at > *size;
}

// The storage is borrowed and must outlive the reads of this set. Buffering starts at the file's
// present position, and the buffer is never shrunk, so one allocation can serve several
// containers.
void VolumeSet::UseReadAhead(std::vector<uint8_t>& storage) {
  if (storage.size() < kReadAheadSize) storage.resize(kReadAheadSize);
  ahead_ = &storage;
  DropReadAhead();
}

// Returns fewer bytes than asked for when the volume ends, and an error only when a read fails.
// With 30 bytes buffered and 100 wanted, it copies 30, refills, and copies 70 more.
platform::Result<std::size_t> VolumeSet::Read(void* out, std::size_t n) {
  if (!ahead_) return file.Read(out, n);
  auto* p = static_cast<uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    if (ahead_pos_ == ahead_len_) {
      // A request as large as the buffer gains nothing from passing through it.
      if (n - done >= ahead_->size()) {
        // The buffer is empty at this point, so reading straight from the file keeps the bytes in
        // order.
        auto got = file.Read(p + done, n - done);
        if (!got) return got.error();
        return done + *got;
      }
      auto got = file.Read(ahead_->data(), ahead_->size());
      if (!got) return got.error();
      ahead_pos_ = 0;
      ahead_len_ = *got;
      // A refill that brings nothing is the end of the volume; the caller gets what was copied so
      // far.
      if (ahead_len_ == 0) break;
    }
    std::size_t k = std::min(n - done, ahead_len_ - ahead_pos_);
    std::memcpy(p + done, ahead_->data() + ahead_pos_, k);
    ahead_pos_ += k;
    done += k;
  }
  return done;
}

// For data that must be there in full: a volume that ends early becomes an error instead of a
// short count.
platform::Status VolumeSet::ReadExact(void* out, std::size_t n) {
  auto got = Read(out, n);
  if (!got) return got.error();
  if (*got != n) return platform::OsError{EIO, "read: short"};
  return {};
}

// Hands out a pointer into the read-ahead buffer, which saves a copy; it holds only until the next
// read from this set. Without read-ahead the bytes go to scratch, which must then have room for n.
// With it, n must not exceed the buffer's size, or the request fails as short.
platform::Status VolumeSet::ReadInPlace(std::size_t n, uint8_t* scratch, const uint8_t** data) {
  if (!ahead_) {
    *data = scratch;
    return file.ReadExact(scratch, n);
  }
  if (ahead_len_ - ahead_pos_ < n) {
    // Keep the unread rest at the front and fill up the buffer behind it.
    std::size_t rest = ahead_len_ - ahead_pos_;
    // The two ranges may overlap when the unread rest is longer than the part already used, which
    // memcpy does not allow.
    std::memmove(ahead_->data(), ahead_->data() + ahead_pos_, rest);
    ahead_pos_ = 0;
    ahead_len_ = rest;
    // A single read has to fill the room unless the volume ends, because too few bytes afterwards
    // are taken for a short volume.
    auto got = file.Read(ahead_->data() + rest, ahead_->size() - rest);
    if (!got) return got.error();
    ahead_len_ += *got;
    if (ahead_len_ < n) {
      // The incomplete rest is given up, so a later read does not see it again.
      ahead_pos_ = ahead_len_;
      return platform::OsError{EIO, "read: short"};
    }
  }
  *data = ahead_->data() + ahead_pos_;
  ahead_pos_ += n;
  return {};
}

// The file itself already stands behind the buffered bytes, so these are used up first and only
// the remainder is a seek: skipping 100 with 40 held moves the file by 60. Success does not mean
// that the volume reaches that far; PastEnd has to be asked.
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
  // The storage grows when needed and is not shrunk, so it can be reused for file after file. It
  // is held by reference, like the file, and both must outlive the batch.
  if (storage_.size() < kWriteBatchSize) storage_.resize(kWriteBatchSize);
}

// Makes room by writing out what is held. A flush frees the whole buffer and no more than that, so
// n has to stay within the storage's size.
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
  // Cleared before the write, so that after a failure a second flush does not write the same bytes
  // again.
  used_ = 0;
  if (auto r = file_.Write(storage_.data(), n); !r) return r;
  // Large files are handed to the disk as they grow, so that writing overlaps the decryption
  // instead of all waiting for the end (the hint's failure changes nothing).
  written_ += n;
  if (written_ - writeback_mark_ >= kWritebackChunk) {
    (void)file_.StartWriteback(writeback_mark_, written_ - writeback_mark_);
    // Moved up whatever the hint returned, so each range is announced once and the next one starts
    // where it ended.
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
  // The file now stands right behind the header, where the entries of a container with the magic
  // number begin.
  return file.ReadExact(header.data(), header.size()).ok();
}

bool HasMagic(const format::HeaderBytes& h) { return Load32(&h[format::kOffMagic]) == format::kMagic; }

}  // namespace

// Leaves the set at the first entry of the first volume, whichever volume of the set was handed
// in, and changes path to that first volume. The attempt counter is decoded before any password is
// tried, so a used-up container is refused here. The fields of ctx that describe the header are
// filled only on success.
int32_t OpenContainer(std::u16string& path, DecryptContext& ctx, bool disguise_rules, VolumeSet& set,
                      OpenedHeader& opened) {
  set.disguised = disguise_rules && ctx.disguised;
  set.offset = set.disguised ? ctx.disguise_offset : 0;
  set.current = 0;
  format::HeaderBytes h;
  if (!ReadHeaderAt(set.file, path, set.disguised, set.offset, h)) return kFailed;
  set.has_magic = HasMagic(h);
  if (set.has_magic && h[format::kOffVolumeMark] == format::kContinuationMark) {
    // A copy is needed because h is about to be overwritten with the first volume's header, and
    // the two are then compared.
    const format::HeaderBytes given = h;
    (void)set.file.Close();
    auto first = format::FirstVolumeName(path);
    if (!first) return kFailed;
    if (!format::ExistFile(*first)) {
      format::NoteFailure(format::FailureKind::kMissingVolume, *first, {}, "the first volume does not exist");
      ShowNotFound(*first);
      return kFailed;
    }
    if (set.disguised) {
      if (!format::IsDisguisedContainer(*first)) {
        ShowCannotRead();
        return kFailed;
      }
      // The first volume's own offset replaces the one in ctx, since the header, the entries and
      // the counter are all reached from set.offset.
      set.offset = ctx.disguise_offset = format::ReadDisguiseOffset(*first);
    }
    if (!ReadHeaderAt(set.file, *first, set.disguised, set.offset, h)) {
      format::NoteFailure(format::FailureKind::kMissingVolume, *first, {}, "the first volume cannot be read");
      ShowNotFound(*first);
      return kFailed;
    }
    // The volume handed in must be one of the set the first volume heads.
    if (!HasMagic(h) || h[format::kOffVolumeMark] != format::kFirstVolumeMark ||
        !format::SameSetHeader(h, given)) {
      format::NoteFailure(format::FailureKind::kForeignVolume, path, {},
                          "the volume's header does not match the first volume's");
      return kFailed;
    }
    // From here on the caller's path names the first volume, from which the default output folder
    // and the picture's name are made.
    path = *first;
  }
  if (!set.has_magic) {
    // Early containers: a 64-byte header, the data right after it.
    if (!set.file.Seek(set.offset + format::kLegacyHeaderSize)) return kFailed;
    // The bytes read beyond the short header are entry data. Zeroing them keeps them from being
    // taken for header fields, which then read as 0.
    std::fill(h.begin() + format::kLegacyHeaderSize, h.end(), 0);
  }
  set.first_path = path;
  // Kept as read, with blocks A and C still encrypted, because Next compares the headers of later
  // volumes with it.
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
  // A counter of 1 still allows a run and 0 does not; the value for unlimited attempts is exempt
  // from the test.
  if (counter != format::kUnlimitedAttempts && counter < 1) return kAttemptsUsedUp;
  // Block C holds the number to which a successful run sets the counter back.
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
  // Taken before anything is written, so that WriteAttemptCounter can put the times and attributes
  // back after changing the file.
  auto times = platform::GetFileTimes(path);
  if (times) opened.times = *times;
  opened.attributes = platform::GetFileAttributes(path);

  // The context keeps the header with blocks A and C in plain form.
  ctx.header = h;
  // Each block is 16 bytes, with its number in the last four; the twelve before it become zero.
  std::memset(&ctx.header[format::kOffBlockA], 0, 16);
  format::Store32(&ctx.header[format::kOffBlockA + 12], static_cast<uint32_t>(counter));
  std::memset(&ctx.header[format::kOffBlockC], 0, 16);
  format::Store32(&ctx.header[format::kOffBlockC + 12], static_cast<uint32_t>(limit));
  ctx.extra_volumes = set.ExtraVolumes();
  ctx.entries_restored = 0;
  // The version later decides the form of decryption and how entry names are encoded.
  ctx.version = h[format::kOffVersion];
  return kOk;
}

// ---- Damage ----------------------------------------------------------------------------------

int32_t Damaged(const VolumeSet& set, std::u16string_view entry, std::string_view why) {
  // The result is kFailed on each call, so callers can report and return in one statement.
  // DecodeHeadChunk ignores it in places and returns kWrongPassword, leaving the note to tell the
  // two cases apart.
  format::NoteFailure(format::FailureKind::kDamaged, set.CurrentPath(), entry, why);
  return kFailed;
}

// Looks at the shared record, which ReadContainer clears at its start; without that a note from an
// earlier run would be taken for this one's.
bool DamageNoted() { return format::LastFailure().kind == format::FailureKind::kDamaged; }

int32_t CheckEntryCount(const VolumeSet& set, uint32_t entries) {
  // The writer makes no container without an entry; one made from a single file holds it.
  if (entries == 0)
    return Damaged(set, {}, "the container holds no entry: it was cut short after its header");
  if (set.header[format::kOffFolderFlag] == 0 && entries != 1)
    return Damaged(set, {}, "a container made from one file holds " + std::to_string(entries) + " entries");
  return kOk;
}

// Compares the counts CopyRawChunksTo left in ctx with the entry's declared size, so it must run
// after the copy and before the next one resets them. The payload is checked in cipher bytes and
// the result in plain bytes, the first piece included: an entry of 5000 bytes whose first piece
// gave 1000 needs 4000 more.
int32_t CheckChunkedEntry(const VolumeSet& set, const EntryHead& e, const DecryptContext& ctx) {
  const uint64_t wanted = format::ChunkedPayloadSize(e.record.size, ctx.entry_head);
  if (ctx.entry_payload != wanted)
    return Damaged(set, e.name,
                   "the entry's data runs to " + std::to_string(ctx.entry_payload) +
                       " bytes, its size asks for " + std::to_string(wanted));
  if (ctx.entry_plain != e.record.size)
    return Damaged(set, e.name,
                   std::to_string(ctx.entry_plain) + " bytes restored of the " +
                       std::to_string(e.record.size) + " the entry declares");
  return kOk;
}

// ---- Attempt counter -------------------------------------------------------------------------

namespace {

// The counter as the first volume holds it now, read while the caller holds the lock.
std::optional<int32_t> CurrentCounter(const VolumeSet& set) {
  // Uses a handle of its own because the set's file may have moved on to a later volume. The
  // counter's block is the first 16 bytes of the container, behind any picture.
  auto file = File::Open(set.first_path, OpenMode::kRead);
  uint8_t block[16];
  if (!file || !file->Seek(set.offset) || !file->ReadExact(block, sizeof block)) return std::nullopt;
  int32_t counter = 0;
  if (format::DecryptAttemptBlock(block, &counter) != format::AttemptBlock::kOk) return std::nullopt;
  return counter;
}

// Replaces the stored counter by next(stored) under the container's lock, so that
// concurrent readers of one container never lose each other's updates. The header read at
// the opening only decides whether a run may start; the change is made to what is stored.
template <class Next>
int32_t UpdateCounterLocked(const VolumeSet& set, const OpenedHeader& opened, Next next) {
  // Held until the function returns, so that reading the stored value and writing the new one form
  // a single step for other runs that take the lock.
  auto lock = platform::FileLock::Exclusive(set.first_path);
  if (!lock) return kFailed;
  auto stored = CurrentCounter(set);
  if (!stored) return kFailed;
  int32_t wanted = next(*stored);
  // Nothing is written when the value stays the same, which leaves the file untouched.
  if (wanted == *stored) return kOk;
  return WriteAttemptCounter(set, wanted, opened);
}

}  // namespace

// Overwrites the counter's block in place in the first volume and then restores the file's times
// and attributes, also when the write failed. It takes no lock; UpdateCounterLocked holds it
// around the call.
int32_t WriteAttemptCounter(const VolumeSet& set, int32_t counter, const OpenedHeader& opened) {
  uint8_t block[16];
  if (!format::EncryptAttemptBlock(counter, block)) return kFailed;
  const std::u16string& path = set.first_path;
  // The value that stands for unreadable attributes is ruled out first, since its bits say nothing
  // about the file.
  bool read_only = opened.attributes != platform::kInvalidFileAttributes &&
                   (opened.attributes & platform::kFileAttributeReadOnly);
  if (read_only) (void)platform::SetFileAttributes(path, platform::kFileAttributeNormal);
  int32_t rc = kFailed;
  if (auto file = File::Open(path, OpenMode::kReadWrite)) {
    // The close is part of the test, because some write errors are reported only then.
    if (file->Seek(set.offset) && file->Write(block, sizeof block) && file->Close()) rc = kOk;
  }
  (void)platform::SetFileTimes(path, opened.times);
  // Put back last, as the read-only attribute could stand in the way of setting the times.
  if (read_only) (void)platform::SetFileAttributes(path, opened.attributes);
  return rc;
}

// To be called only when damage has been ruled out, since it costs the user an attempt. A counter
// that cannot be updated turns the result into kFailed, so the caller does not report a wrong
// password that was not counted.
int32_t CountWrongPassword(const VolumeSet& set, const OpenedHeader& opened) {
  format::NoteFailure(format::FailureKind::kWrongPassword, set.first_path, {}, "wrong password");
  if (opened.counter == format::kUnlimitedAttempts) return kWrongPassword;
  // Lowered from what is stored now, never below 0 (other runs may have used it up).
  int32_t rc = UpdateCounterLocked(set, opened, [](int32_t stored) {
    // A stored 3 becomes 2, while 0 stays 0 and so causes no write. The unlimited value is tested
    // again, as this is the stored number and not the one read at the opening.
    return stored == format::kUnlimitedAttempts || stored <= 0 ? stored : stored - 1;
  });
  return rc == kOk ? kWrongPassword : kFailed;
}

// After a full success the counter goes back to the limit, whatever other runs have stored in the
// meantime: opened with 3 of 5, it ends at 5. A delete mode other than 0 or a counter already at
// the limit leaves the file alone.
int32_t ResetAttemptCounter(const VolumeSet& set, const OpenedHeader& opened, const DecryptContext& ctx) {
  if (ctx.delete_mode != 0 || opened.counter == opened.limit) return kOk;
  return UpdateCounterLocked(set, opened, [&](int32_t) { return opened.limit; });
}

// ---- Entries ---------------------------------------------------------------------------------

namespace {

// Source: a File or a VolumeSet.
// *damage receives why a failure is damage of the container (empty for other failures).
// `disguised`: the volume ends in a disguise trailer, which is its end too.
template <class Source>
int32_t ReadEntryHeadFrom(Source& file, uint8_t version, EntryHead& out, std::string* damage,
                          bool disguised) {
  // Gives 1 for an entry read, 0 at the end of the entries and kFailed otherwise. The fixed record
  // comes first and says how many bytes of name follow it.
  uint8_t rec[format::kEntryRecordSize];
  auto got = file.Read(rec, sizeof rec);
  if (!got) return kFailed;
  // No bytes at all means the data ended exactly between two entries, which is the regular end.
  if (*got == 0) return 0;
  // Both conditions are needed: just a trailer's length is left, and those bytes decode as one.
  // Anything else this short is a record cut off.
  if (disguised && *got == format::kTrailerSize && format::DecodeTrailer(rec)) return 0;
  if (*got < sizeof rec) {
    *damage = "cut short inside an entry's record";
    return kFailed;
  }
  // The record is kept in its stored form beside the decoded one.
  std::memcpy(out.raw.data(), rec, sizeof rec);
  out.record = format::EntryRecord::Decode(rec);
  uint32_t n = out.record.name_bytes;
  // Must come before the name is read: the length is taken from the container, and the buffer
  // below holds no more than the maximum.
  if (n == 0 || n > format::kMaxNameBytes) {
    *damage = "an entry's record gives a name length of " + std::to_string(n) + " bytes";
    return kFailed;
  }
  uint8_t raw[format::kMaxNameBytes];
  if (!file.ReadExact(raw, n)) {
    *damage = "cut short inside an entry's name";
    return kFailed;
  }
  // Older versions store names in the ANSI code page, later ones as 16-bit units.
  if (version < format::kVersionUtf16) {
    auto name = platform::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(raw), n));
    if (!name) return kFailed;
    out.name = std::move(*name);
  } else {
    if (n % 2) {
      *damage = "an entry's record gives an odd name length";
      return kFailed;
    }
    // Ten bytes give five characters. Each is put together by Load16 instead of being copied as
    // memory, so the buffer's alignment does not matter.
    out.name.resize(n / 2);
    for (uint32_t i = 0; i < n / 2; ++i) out.name[i] = static_cast<char16_t>(Load16(raw + 2 * i));
  }
  return 1;
}

}  // namespace

// For a lone file: the reason for a failure is dropped, nothing is noted, and a disguise trailer
// is not recognised as an end.
int32_t ReadEntryHead(File& file, uint8_t version, EntryHead& out) {
  std::string damage;
  return ReadEntryHeadFrom(file, version, out, &damage, false);
}

int32_t ReadEntryHead(VolumeSet& set, uint8_t version, EntryHead& out) {
  std::string damage;
  int32_t r = ReadEntryHeadFrom(set, version, out, &damage, set.disguised);
  // An empty reason means a read error or a name that could not be converted; these fail without
  // being noted as damage.
  if (r < 0 && !damage.empty()) return Damaged(set, {}, damage);
  // Entries go on from volume to volume only inside an entry (its segment header), so a
  // volume that ends between entries is the last one.
  if (r == 0 && set.MoreVolumes())
    return Damaged(set, {}, "the volume ends between entries, before the set's last volume was read");
  return r;
}

// Turns a stored name into a path below the output folder. Names come from the container, so
// whatever could lead out of that folder is refused: empty parts, which include a leading or
// doubled separator, the parts . and .., and the characters for roots and drives. A name of two
// parts, a and b.txt, comes out with the platform's separator between them. The result is written
// only on success.
bool EntryRelativePath(std::u16string_view name, std::u16string* relative) {
  if (name.empty()) return false;
  std::u16string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = name.find(u'\\', pos);
    std::u16string_view part = name.substr(pos, end == std::u16string_view::npos ? end : end - pos);
    if (part.empty() || part == u"." || part == u"..") return false;
    // A slash would be a further separator that the split above does not see, and a colon can name
    // a drive or a stream on Windows. A zero would end the name early in system calls.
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

// Puts the current directory in front of a relative folder: with /home/u as current directory,
// ./out/ becomes /home/u/out/. If that directory cannot be found, the folder comes back unchanged
// and still relative. No separator is added at the end.
std::u16string AbsoluteFolder(std::u16string_view folder) {
  std::u16string out(folder);
  if (platform::IsAbsolutePath(out)) return out;
  auto cwd = platform::GetCurrentDirectory();
  if (!cwd) return out;
  std::u16string abs = *cwd;
  if (abs.empty() || !platform::IsPathSeparator(abs.back())) abs += platform::kPathSeparator;
  if (out.size() >= 2 && out[0] == u'.' && platform::IsPathSeparator(out[1])) out.erase(0, 2);
  return abs + out;
}

std::u16string ContainerFolder(std::u16string_view path) {
  // If no folder part remains, AbsoluteFolder returns the current directory with a separator at
  // its end, ready for a name to be appended.
  return AbsoluteFolder(platform::UpToLastSeparator(path));
}

// Tests each folder between base and the last name, since a link there could carry a write outside
// base. For a/b/c.txt these are a and a/b; base itself and the final name are not tested.
bool NoLinksOnTheWay(std::u16string_view base, std::u16string_view relative) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t sep = platform::NextSeparator(relative, pos);
    if (sep == std::u16string_view::npos) return true;
    std::u16string prefix(base);
    prefix += relative.substr(0, sep);
    if (platform::IsSymlink(prefix)) return false;
    pos = sep + 1;
  }
}

// Joins the two without adding anything, so the folder has to end in a separator already.
std::u16string Destination(std::u16string_view folder, std::u16string_view relative) {
  std::u16string d(folder);
  d += relative;
  return d;
}

std::u16string ResListLine(std::u16string_view destination, const ZkRestoreInfo* info) {
  const uint8_t* b = info->bytes;
  std::u16string jpeg;
  // The loop ends at the first zero or after the field's full length, so a name that fills the
  // field without a terminator does not run beyond it.
  for (std::size_t i = 0; i < kRestoreImageChars; ++i) {
    char16_t c = static_cast<char16_t>(Load16(b + kRestoreImagePath + 2 * i));
    if (!c) break;
    jpeg += c;
  }
  std::string split = std::to_string(static_cast<int32_t>(Load32(b + kRestoreSplitSize)));
  std::u16string line = u"/name=\"";
  line += destination;
  line += u"\" /splitsize=\"";
  // The digits are plain ASCII, so widening them one by one to 16 bits is a correct conversion.
  line.append(split.begin(), split.end());
  line += u"\" /jpegname=\"";
  line += jpeg;
  line += u"\"";
  return line;
}

// Asks about one existing file and records the answer in ctx. Only the answer for all files stops
// the chunked loop from asking again; a cancelled dialog leaves the mode as it was.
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

int32_t WriteFailure(const platform::OsError& error) { return error.IsDiskFull() ? kDiskFull : kFailed; }

// Copies the picture that stands in front of the container. The set's offset serves as its length,
// because the container begins where the picture ends.
int32_t ExtractDisguiseImage(const VolumeSet& set, const DecryptContext& ctx) {
  auto in = File::Open(set.first_path, OpenMode::kRead);
  if (!in) return kFailed;
  platform::OutputFile out;
  if (int32_t rc = StartRestoredFile(ctx.disguise_image_path, {}, &out)) return rc;
  uint8_t piece[1024];
  uint32_t left = set.offset;
  while (left) {
    std::size_t n = std::min<std::size_t>(left, sizeof piece);
    if (!in->ReadExact(piece, n)) return kFailed;
    if (auto w = out.file().Write(piece, n); !w) return WriteFailure(w.error());
    left -= static_cast<uint32_t>(n);
  }
  if (auto c = out.Commit({}, platform::kInvalidFileAttributes); !c) {
    if (c.error().IsDiskFull()) return kDiskFull;
    format::ShowCannotWrite(ctx.disguise_image_path, c.error());
    return kFailed;
  }
  return kOk;
}

// ---- Chunked layout ---------------------------------------------------------------------------

int32_t SkipPayload(VolumeSet& set, uint64_t left, uint32_t continues, uint64_t* skipped) {
  // Passes over an entry's data without decrypting it, through as many volumes as it spans: 5000
  // bytes here and a segment of 3000 in the next volume make 8000. The total is handed out only on
  // success, and the set then stands at the next entry's record.
  uint64_t total = 0;
  for (;;) {
    if (left && !set.Skip(left)) return kFailed;
    total += left;
    // Skip succeeds even when it seeks beyond the end, so the position is checked afterwards.
    if (left && set.PastEnd()) return Damaged(set, {}, "the volume ends inside an entry's data");
    if (!continues) break;
    if (!set.MoreVolumes()) return Damaged(set, {}, "an entry goes on after the set's last volume");
    format::SegmentHeader seg;
    if (int32_t rc = set.Next(&seg, continues)) return rc;
    left = seg.payload;
    continues = seg.continues;
  }
  if (skipped) *skipped = total;
  return kOk;
}

// Reads a length byte and that many cipher bytes, decrypts them and unpacks the result into head.
// The return value kWrongPassword also covers some kinds of damage, so callers must ask
// DamageNoted before they count an attempt.
int32_t DecodeHeadChunk(VolumeSet& set, const EntryKeys& keys, std::vector<uint8_t>& head, bool* key_shown) {
  uint8_t length = 0;
  if (!set.ReadExact(&length, 1)) return Damaged(set, {}, "cut short before an entry's first piece");
  // The length comes from the container and is checked before it is used with the two fixed
  // buffers.
  if (length < format::kMinHeadChunk || length > format::kMaxHeadChunk)
    return Damaged(set, {}, "an entry's first piece has the length " + std::to_string(length));
  uint8_t cipher_text[format::kMaxHeadChunk];
  uint8_t plain[format::kMaxHeadChunk];
  auto got = set.Read(cipher_text, length);
  if (!got || *got != length) {
    Damaged(set, {}, "cut short inside an entry's first piece");
    return kWrongPassword;
  }
  std::size_t n = length;
  // The count byte is stored in the clear: one above 15 is damage whatever the password.
  if (length % 16 && cipher_text[length - 1] > 15) {
    Damaged(set, {}, "an entry's first piece has a bad count byte");
    return kWrongPassword;
  }
  // n goes in as the cipher length and comes out as the plain one, on which the tests below
  // depend.
  if (!keys.Decrypt(cipher_text, plain, &n)) return kWrongPassword;
  std::size_t unpacked = 0;
  platform::GlobalBlock block(cipher::unpackBlock(plain, n, &unpacked));
  // Known plaintext: the stream header after the CRC-32, and the zero filler of a partial
  // last block (two bytes or more). Either decrypting right shows the key is right.
  bool known = (n >= 6 && plain[4] == cipher::kZlib10Cmf && plain[5] == cipher::kZlib10FlgLevel9) ||
               (length % 16 && cipher_text[length - 1] >= 2 && keys.FillerIsZero(plain, n, length));
  // Wiped only now, because working out known still had to read it.
  platform::SecureZero(plain, sizeof plain);
  if (!block) {
    // Something must vouch for the password before the container is blamed: this piece's own known
    // bytes or an earlier piece that unpacked. Otherwise no damage is noted and the password is
    // held to be wrong.
    if (known || (key_shown && *key_shown))
      Damaged(set, {}, "an entry's first piece does not unpack, though the password is right");
    return kWrongPassword;
  }
  // From here on, a later piece of this container that fails is put down to damage.
  if (key_shown) *key_shown = true;
  const auto* data = static_cast<const uint8_t*>(platform::GlobalLock(block.get()));
  head.assign(data, data + unpacked);
  // The entry's plain text is cleared before the block is released, so that it does not linger in
  // freed memory.
  platform::SecureZero(const_cast<uint8_t*>(data), unpacked);
  platform::GlobalUnlock(block.get());
  return kOk;
}

namespace {

// An entry restored into memory, for the write-behind: the buffer is sized up front for the
// head and the payload, which the decrypted pieces never exceed.
class MemoryOutput {
 public:
  // storage keeps the bytes of an earlier entry beyond Length(): only the room it lacks is added.
  MemoryOutput(std::vector<uint8_t>& storage, std::size_t room) : storage_(storage), room_(room) {
    if (storage_.size() >= room) return;
    // The allocation is already large enough, so resizing does not move the contents or leave a
    // copy behind.
    if (storage_.capacity() >= room) {
      storage_.resize(room);
      return;
    }
    // A larger buffer: the old one holds an earlier file's plain text and is wiped, not just
    // freed as growing it in place would.
    std::vector<uint8_t> larger(room);
    // Growing to the full capacity first brings the whole allocation within reach of the wipe,
    // including bytes beyond the former size; it does not reallocate.
    storage_.resize(storage_.capacity());
    platform::SecureZero(storage_.data(), storage_.size());
    // After the swap the wiped buffer belongs to the local vector and is freed on return.
    storage_.swap(larger);
  }
  // The limit is the room asked for, not the size of the storage, which may be larger from an
  // earlier entry. An entry that yields more than announced gets an error. The subtraction cannot
  // wrap, since used_ grows only by reserved amounts.
  platform::Status Reserve(std::size_t n) {
    if (room_ - used_ < n) return platform::OsError{EFBIG, "write"};
    return {};
  }
  uint8_t* End() { return storage_.data() + used_; }
  void Commit(std::size_t n) { used_ += n; }
  platform::Status Append(const uint8_t* data, std::size_t n) {
    if (auto r = Reserve(n); !r) return r;
    std::memcpy(End(), data, n);
    Commit(n);
    return {};
  }
  // Present because CopyRawChunksTo flushes its output in several places; in memory there is
  // nothing to write.
  platform::Status Flush() { return {}; }
  std::size_t Length() const { return used_; }

 private:
  std::vector<uint8_t>& storage_;
  std::size_t room_;
  std::size_t used_ = 0;
};

// Decrypts the rest of an entry piece by piece into either kind of output, following it from
// volume to volume. The head, already decoded, is written first when given. The buffer in is used
// only when the set does not read ahead. The counts left in ctx are what CheckChunkedEntry judges
// afterwards.
template <class Output>
int32_t CopyRawChunksTo(VolumeSet& set, const EntryKeys& keys, uint64_t left, uint32_t continues,
                        Output& batch, DecryptContext& ctx, std::vector<uint8_t>& in,
                        const std::vector<uint8_t>* head) {
  if (!set.HasReadAhead() && in.size() < kInputBufferSize) in.resize(kInputBufferSize);
  // Set anew for each entry; the head counts as plain bytes but not as payload, which covers only
  // what follows it.
  ctx.entry_head = ctx.entry_plain = head ? head->size() : 0;
  ctx.entry_payload = 0;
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
      if (!continues) return finish(kOk);
      if (!set.MoreVolumes()) return finish(Damaged(set, {}, "an entry goes on after the set's last volume"));
      // Written before the next volume is looked for, so that a full disk stops the copy
      // before any message about that volume.
      if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
      format::SegmentHeader seg;
      // Returned without finish because the output was flushed just above.
      if (int32_t rc = set.Next(&seg, continues)) return rc;
      // The writer opens a volume for a piece, so a segment always holds one.
      if (seg.payload == 0) return finish(Damaged(set, {}, "a volume's segment header gives no data"));
      left = seg.payload;
      continues = seg.continues;
      continue;
    }
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, format::kPieceSize));
    // With exactly one byte more than a full piece left, that byte is the piece's count byte and
    // has to be decrypted with it. So a piece can be one byte longer than kPieceSize, and the
    // buffers must allow for that.
    if (left - n == 1) ++n;  // the count byte that follows a full last piece
    // A volume that ends before its payload does is damaged: the entry cannot be completed.
    const uint8_t* cipher_text = nullptr;
    if (!set.ReadInPlace(n, in.data(), &cipher_text))
      return finish(Damaged(set, {}, "the volume ends inside an entry's data"));
    left -= n;
    ctx.entry_payload += n;
    ctx.bytes_since_step += static_cast<uint32_t>(n);
    // Room is needed for all n bytes although fewer may be kept: decryption writes into the
    // output's buffer directly, filler included.
    if (auto w = batch.Reserve(n); !w) return WriteFailure(w.error());
    std::size_t m = n;
    if (!keys.Decrypt(cipher_text, batch.End(), &m))
      return finish(Damaged(set, {}, "a piece has a bad count byte"));
    if (!keys.FillerIsZero(batch.End(), m, n))
      return finish(Damaged(set, {}, "an entry's last piece does not decrypt to its zero filler"));
    // Only the m plain bytes count, so the next piece overwrites the filler. A piece that failed a
    // check above was not committed and is not written out.
    batch.Commit(m);
    ctx.entry_plain += m;
    // The count is carried from entry to entry, so many small files add up to one step. Cancelling
    // is noticed only at such a step.
    if (ctx.bytes_since_step >= format::kPieceSize) {
      if (auto* w = JobProgress()) {
        progress::StepProgress(w);
        if (progress::IsCancelled(w)) return finish(kCancelled);
      }
      ctx.bytes_since_step = 0;
    }
  }
}

}  // namespace

int32_t CopyRawChunks(VolumeSet& set, const EntryKeys& keys, uint64_t left, uint32_t continues, File& out,
                      DecryptContext& ctx, std::vector<uint8_t>& in, std::vector<uint8_t>& plain,
                      const std::vector<uint8_t>* head) {
  BatchedOutput batch(out, plain);
  return CopyRawChunksTo(set, keys, left, continues, batch, ctx, in, head);
}

// The reading functions do not know which entry they work on, so its name is added here if the
// damage has none yet. The code passes through unchanged, which lets callers wrap their return
// value.
int32_t NameDamagedEntry(const EntryHead& e, int32_t rc) {
  format::FailureRecord& r = format::LastFailure();
  if (r.kind == format::FailureKind::kDamaged && r.entry.empty()) r.entry = e.name;
  return rc;
}

namespace {

// The chunked layout's entry loop, the files of small entries finished on behind's workers.
// Returns the container's result before the counter rules; *wrong is set when a wrong
// password was found.
int32_t ReadChunkedEntriesWith(VolumeSet& set, const EntryKeys& keys, const std::u16string& base,
                               DecryptContext& ctx, ZkRestoreInfo* info, std::u16string* last_destination,
                               bool* wrong, WriteBehind& behind) {
  // Once set to kDeclined this stays, even if all later entries are restored, and the caller then
  // does not reset the attempt counter.
  int32_t result = kOk;
  DestinationFolders folders(base);
  std::vector<std::u16string> created;
  std::vector<uint8_t> in, head;  // in: unused while the set reads ahead
  std::vector<uint8_t> contents;  // the next small entry's, handed over with it
  // Declared after the two vectors and therefore destroyed before them, so their contents are
  // cleared on each way out of the function.
  struct WipeOnReturn {
    std::vector<uint8_t>& a;
    std::vector<uint8_t>& b;
    ~WipeOnReturn() {
      platform::SecureZero(a.data(), a.size());
      platform::SecureZero(b.data(), b.size());
    }
  } wipe_on_return{head, contents};
  uint32_t entries = 0;
  for (;;) {
    EntryHead e;
    int32_t r = ReadEntryHead(set, ctx.version, e);
    if (r == 0) break;
    if (r < 0) return kFailed;
    ++entries;
    std::u16string relative;
    // Both checks come before any folder or file is made for the entry.
    if (!format::CheckRestorableName(e.name) || !EntryRelativePath(e.name, &relative)) return kFailed;
    std::u16string dest = Destination(base, relative);
    if (info && ctx.reslist && set.header[format::kOffFolderFlag] == 0)
      ctx.reslist->push_back(ResListLine(dest, info));
    // Counts up to 5 and stays there.
    ctx.entries_restored = std::min<uint32_t>(ctx.entries_restored + 1, 5);
    // What this entry looks at or makes must show what the entries before it left there.
    if (behind.Pending(dest, !folders.Ready(dest))) {
      if (int32_t rc = behind.Drain()) return rc;
    }
    // Folders made on the way are added to created, so that a failure here or a wrong password can
    // remove them again.
    if (!folders.Prepare(relative, dest, &created)) {
      wipe::RemoveCreatedFolders(&created);
      return kFailed;
    }
    // An entry of size 0 has no first piece. Trying to decode one would consume the next entry's
    // record, and nothing here can show whether the password is right.
    if (e.record.size == 0) {
      platform::OutputPlace place;
      if (int32_t rc = folders.Place(dest, &place)) return rc;
      if (int32_t rc = behind.Hand(std::move(place), nullptr, 0, e.record)) return rc;
    } else {
      int32_t rc = DecodeHeadChunk(set, keys, head, &ctx.key_shown);
      if (rc == kWrongPassword) {
        // Remembered now because the search for a later entry reads on through the same set and
        // may end in another volume.
        const std::u16string where = set.CurrentPath();
        // Looked into only when the failure is still unexplained. If any later entry decodes, the
        // password is right and this piece must be damaged, so no attempt is lost.
        if (!DamageNoted() && !ctx.key_shown &&
            LaterEntryShowsKey(set, keys, ctx.version, false, {e.record.payload, e.record.continues}))
          format::NoteFailure(
              format::FailureKind::kDamaged, where, e.name,
              "an entry's first piece does not decode, though a later entry shows the password is right");
        NameDamagedEntry(e, rc);
        *wrong = !DamageNoted();
        wipe::RemoveCreatedFolders(&created);
        return kWrongPassword;
      }
      if (rc) return NameDamagedEntry(e, rc);
      // Asked only after the first piece has decoded, so a wrong password does not lead to a
      // question about replacing files.
      if (ctx.overwrite_mode != kOverwriteAll && folders.Exists(dest)) {
        behind.Wake();
        rc = AskOverwrite(ctx, dest);
        if (rc == kCancelled) return rc;
        if (rc == kDeclined) {
          // The entry is left out, with the rest of its payload in later volumes.
          result = kDeclined;
          // The set must stand at the next record before the loop goes on; otherwise the declined
          // entry's data would be read as one.
          if (int32_t s = SkipPayload(set, e.record.payload, e.record.continues)) return s;
          continue;
        }
      }
      const uint64_t whole = uint64_t{head.size()} + e.record.payload;  // 64 bits on 32-bit builds too
      // Only an entry that ends in this volume qualifies. The sum uses the payload's cipher
      // length, which is never less than its plain length, so it also bounds the memory needed.
      if (e.record.continues == 0 && whole <= WriteBehind::kLargestFile) {
        // Decoded and checked here, then made, written and moved over dest by a worker.
        platform::OutputPlace place;
        if (int32_t s = folders.Place(dest, &place)) return s;
        ctx.restored_path = dest;
        *last_destination = dest;
        if (!EnsureJobProgress(ctx)) return kFailed;
        progress::SetProgressText(JobProgress(), progress::kPreparingFiles);
        progress::SetProgressText(JobProgress(), dest);
        MemoryOutput memory(contents, static_cast<std::size_t>(whole));
        rc = CopyRawChunksTo(set, keys, e.record.payload, 0, memory, ctx, in, &head);
        // Checked before the hand-over, so a worker does not get an entry whose sizes do not match
        // its record.
        if (rc == kOk) rc = CheckChunkedEntry(set, e, ctx);
        if (rc) return NameDamagedEntry(e, rc);
        if (int32_t f = behind.Hand(std::move(place), &contents, memory.Length(), e.record)) return f;
        continue;
      }
      // Written beside dest and moved over it once whole: any way out before that leaves
      // dest as it was.
      behind.Wake();
      platform::OutputFile out;
      if (int32_t s = folders.Start(dest, &out)) return s;
      ctx.restored_path = dest;
      *last_destination = dest;
      if (!EnsureJobProgress(ctx)) return kFailed;
      progress::SetProgressText(JobProgress(), progress::kPreparingFiles);
      progress::SetProgressText(JobProgress(), dest);
      rc = CopyRawChunks(set, keys, e.record.payload, e.record.continues, out.file(), ctx, in,
                         ctx.write_batch, &head);
      if (rc == kOk) rc = CheckChunkedEntry(set, e, ctx);
      if (rc) return NameDamagedEntry(e, rc);
      if (int32_t f = FinishRestoredFile(out, e.record)) return f;
      continue;
    }
    // Reached only by empty entries, as the branch above leaves through continue or return.
    ctx.restored_path = dest;
    *last_destination = dest;
    if (!EnsureJobProgress(ctx)) return kFailed;
    progress::SetProgressText(JobProgress(), progress::kPreparingFiles);
    progress::SetProgressText(JobProgress(), dest);
  }
  // The restore is done only once every file written behind is.
  if (int32_t rc = behind.Drain()) return rc;
  // The number is known only now that the loop has reached the end; declined and empty entries are
  // counted too.
  if (int32_t rc = CheckEntryCount(set, entries)) return rc;
  return result;
}

int32_t ReadChunkedEntries(VolumeSet& set, const EntryKeys& keys, const std::u16string& base,
                           DecryptContext& ctx, ZkRestoreInfo* info, std::u16string* last_destination,
                           bool* wrong) {
  WriteBehind behind(ctx.write_threads);
  const int32_t rc = ReadChunkedEntriesWith(set, keys, base, ctx, info, last_destination, wrong, behind);
  const int32_t done = behind.Finish(rc);
  if (done != rc) *wrong = false;  // a file before the wrong piece failed to be written
  return done;
}

// After the first entry with data failed in the header's layout: whether it decodes in the
// other one, which shows the password right and the header's layout word changed (noted as
// damage). `as_stream`: try the stream layout. Reads through a set of its own.
bool OtherLayoutShowsKey(const VolumeSet& set, const EntryKeys& keys, uint8_t version, bool as_stream) {
  // A separate set keeps the caller's position, current volume and buffer as they are. It starts
  // at the first entry and reads without a read-ahead buffer.
  VolumeSet probe;
  probe.first_path = set.first_path;
  probe.header = set.header;
  probe.has_magic = set.has_magic;
  probe.disguised = set.disguised;
  probe.offset = set.offset;
  auto file = File::Open(set.first_path, OpenMode::kRead);
  if (!file || !file->Seek(set.offset + set.HeaderSize())) return false;
  probe.file = std::move(*file);
  // Trying the other layout can note failures of its own, which must not replace what the real run
  // found.
  const format::FailureRecord saved = format::LastFailure();
  format::ClearFailure();
  bool shown = false;
  for (;;) {
    EntryHead e;
    if (ReadEntryHead(probe, version, e) != 1) break;
    // Empty entries carry no encrypted data and prove nothing, so the first one with content
    // decides.
    if (e.record.size == 0) continue;
    if (as_stream) {
      StreamDecoder decoder;
      DecryptContext scratch;
      std::vector<uint8_t> out(kRoundSize);
      PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
      shown = decoder.Reset() && decoder.Read(keys, probe, cursor, out.data(), scratch) >= 0 &&
              decoder.KeyShown();
      platform::SecureZero(out.data(), out.size());
    } else {
      std::vector<uint8_t> head;
      // The null pointer keeps this trial from marking the key as shown for the real run.
      shown = DecodeHeadChunk(probe, keys, head, nullptr) == kOk;
      platform::SecureZero(head.data(), head.size());
    }
    break;
  }
  // Restored before the note below, which would otherwise be overwritten.
  format::LastFailure() = saved;
  if (shown)
    format::NoteFailure(
        format::FailureKind::kDamaged, set.first_path, {},
        "the header's layout word does not match the entries, which decode in the other layout");
  return shown;
}

// The disguise picture's file name, from the container's path.
std::u16string DisguiseImageName(const std::u16string& path, bool split) {
  // Drops the extension and, for a split set, the last underscore with what follows it, so the
  // picture is named after the set and not after one volume: the stem set_1 becomes set. A single
  // container keeps its full stem. An underscore in a folder's name does not count, hence the
  // comparison with the start of the file name.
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

// Restores below output_folder, or beside the container when it is null, and on success stores the
// restored path there. The attempt counter is touched last: lowered if the password proved wrong,
// set back to its limit only if every entry was restored, and left alone after damage, a cancelled
// run or a declined file.
int32_t ReadContainer(std::u16string& path, std::u16string* output_folder, DecryptContext& ctx,
                      ZkRestoreInfo* info) {
  format::ClearFailure();
  VolumeSet set;
  OpenedHeader opened;
  if (int32_t rc = OpenContainer(path, ctx, true, set, opened)) return rc;
  // What an earlier container showed about its password says nothing about this one.
  ctx.key_shown = false;

  if (info && set.ExtraVolumes() > 0)
    format::Store32(info->bytes + kRestoreSplitSize, Load16(&set.header[format::kOffSplitMiB]));
  if (info && ctx.disguised) {
    ctx.disguise_image_path = DisguiseImageName(path, set.ExtraVolumes() > 0);
    // One character is held back, so the zeros written below still terminate a name that had to be
    // cut.
    std::size_t n = std::min(ctx.disguise_image_path.size(), kRestoreImageChars - 1);
    std::memset(info->bytes + kRestoreImagePath, 0, 2 * kRestoreImageChars);
    for (std::size_t i = 0; i < n; ++i)
      format::Store16(info->bytes + kRestoreImagePath + 2 * i, ctx.disguise_image_path[i]);
  }

  EntryKeys keys;
  if (!keys.Make(ctx.password, ctx.version)) return kFailed;
  // Turned on only now, when the header has been read and the file stands at the first entry,
  // which is where buffering has to begin.
  set.UseReadAhead(ctx.read_ahead);
  std::u16string base = output_folder ? AbsoluteFolder(*output_folder) : ContainerFolder(path);
  bool extract_image = info && ctx.disguised && Load32(info->bytes + kRestoreExtractFlag) != 0;

  // A layout word of 0 means separately packed pieces; any other value goes to the stream reader
  // further down.
  if (Load32(&set.header[format::kOffLayout]) == 0) {
    std::u16string last;
    bool wrong = false;
    int32_t rc = ReadChunkedEntries(set, keys, base, ctx, info, &last, &wrong);
    // A changed layout word makes a correct password look wrong. If the other layout decodes, the
    // result stays kWrongPassword and is returned below, but no attempt is counted.
    if (wrong && OtherLayoutShowsKey(set, keys, ctx.version, true)) wrong = false;
    if (wrong) return CountWrongPassword(set, opened);
    if (rc != kOk && rc != kDeclined) return rc;
    // Done before the counter is reset, so a picture that cannot be written leaves the counter as
    // it was.
    if (extract_image && ExtractDisguiseImage(set, ctx) != kOk) return kFailed;
    (void)set.file.Close();
    if (rc == kOk) {
      if (int32_t reset = ResetAttemptCounter(set, opened, ctx)) return reset;
    }
    // Empty when every entry was declined; the caller's folder then stays as it was.
    if (output_folder && !last.empty()) *output_folder = last;
    return rc;
  }

  int32_t rc = ReadStreamEntries(keys, set, base, ctx, info);
  // The other layout is tried only if no damage explains the failure. With damage noted, the line
  // below returns the code and the counter stays untouched.
  if (rc == kWrongPassword && !DamageNoted() && !OtherLayoutShowsKey(set, keys, ctx.version, false))
    return CountWrongPassword(set, opened);
  if (rc != kOk && rc != kDeclined) return rc;
  // The first entry names what was restored.
  VolumeSet first;
  format::HeaderBytes h;
  EntryHead e;
  std::u16string relative;
  // The set may stand in its last volume by now, so the first one is opened again to read the
  // first entry's name.
  if (!ReadHeaderAt(first.file, set.first_path, set.disguised, set.offset, h)) return kFailed;
  // Early containers have a shorter header than the one just read, so the file goes back to where
  // their first entry begins.
  if (!set.has_magic && !first.file.Seek(set.offset + format::kLegacyHeaderSize)) return kFailed;
  if (ReadEntryHead(first.file, ctx.version, e) != 1 || !EntryRelativePath(e.name, &relative)) return kFailed;
  std::u16string dest = Destination(base, relative);
  ctx.restored_path = dest;
  if (info && ctx.reslist && set.header[format::kOffFolderFlag] == 0)
    ctx.reslist->push_back(ResListLine(dest, info));
  // Here the caller gets the first entry's path, while the chunked branch hands back the last
  // one's.
  if (output_folder) *output_folder = dest;
  (void)set.file.Close();
  if (rc == kOk) {
    if (int32_t reset = ResetAttemptCounter(set, opened, ctx)) return reset;
  }
  return rc;
}

}  // namespace zk::decrypt
