// The container reader: restores everything one container holds (both layouts, every
// generation, split and disguised sets), keeps the attempt counter of the header, and hands
// its side results (restored path, reslist lines, disguise picture) to the job entries.
// Also the pieces the stream reader and the listing export share with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/aes.h"
#include "cipher/aes_instance.h"
#include "cipher/cipher_results.h"
#include "format/container_format.h"
#include "format/failure_record.h"
#include "platform/file.h"
#include "platform/secure_memory.h"
#include "progress/texts.h"
#include "zark/zark.h"

namespace zk::progress {
class ProgressDialog;
}

namespace zk::decrypt {

// Results of the reader and the decryption jobs.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kNotContainer = -2;
inline constexpr int32_t kCancelled = -3;
inline constexpr int32_t kWrongPassword = -4;
inline constexpr int32_t kNothingToDecrypt = -5;
inline constexpr int32_t kAttemptsUsedUp = -7;
inline constexpr int32_t kDeclined = -10;
inline constexpr int32_t kDiskFull = -20;

// Overwrite modes kept in the context.
inline constexpr int32_t kOverwriteAsk = 0;
inline constexpr int32_t kOverwriteAskLastYes = 1;
inline constexpr int32_t kOverwriteAll = 2;
inline constexpr int32_t kOverwriteLastNo = 3;

// Largest encrypted read: one piece plus the count byte and the stream trailer.
inline constexpr std::size_t kInputBufferSize = format::kPieceSize + 32;
// Bytes a container read takes from its volume per system call, and the largest batch a
// restored file is written in: a few hundred KiB per call cost markedly less system time than
// one 40960-byte piece per call, and stay small beside the cache.
inline constexpr std::size_t kReadAheadSize = 8 * format::kPieceSize;
inline constexpr std::size_t kWriteBatchSize = 8 * format::kPieceSize;
// How much restored output is handed to the disk at a time.
inline constexpr uint64_t kWritebackChunk = uint64_t{8} << 20;
static_assert(kReadAheadSize >= kInputBufferSize && kWriteBatchSize >= kInputBufferSize);

// The texts the reader shows.
inline constexpr const auto& kNotFoundFormat = progress::kNotFoundFormat;
inline constexpr const auto& kCannotReadText = progress::kCannotReadText;
inline constexpr const auto& kErrorCaption = progress::kErrorCaption;
inline constexpr const auto& kDeclinedText = progress::kDecryptionCancelled;
inline constexpr const auto& kProgressCaption = progress::kDecryptingCaption;
inline constexpr char16_t kDisguiseSuffix[] = u"_偽装用";

// RestoreInfo byte offsets.
inline constexpr std::size_t kRestoreImagePath = 0;
inline constexpr std::size_t kRestoreImageChars = 512;
inline constexpr std::size_t kRestoreSplitSize = 1024;
inline constexpr std::size_t kRestoreExtractFlag = 1032;

// The per-job record of the reader: made by the job entry, reused for every container.
struct DecryptContext {
  const char* password = nullptr;  // NUL-terminated, ANSI code page; may be null (listing)
  int32_t delete_mode = 0;         // 0 keep the container, 1 delete, 2 wipe
  uint32_t extra_volumes = 0;      // header bytes 60-63 of the last container
  uint32_t bytes_since_step = 0;   // encrypted bytes read since the last progress step
  int32_t progress_range = 0;      // maximum of the job progress window
  std::u16string container_path;   // path of the container being read
  format::HeaderBytes header{};    // first volume's header; blocks A and C decrypted
  int32_t overwrite_mode = kOverwriteAsk;
  uint32_t entries_restored = 0;  // entries reached, never above 5
  bool disguised = false;         // the container sits behind a disguise picture
  uint32_t disguise_offset = 0;   // where the container starts in its file
  std::u16string disguise_image_path;
  uint8_t version = 0;           // header byte 51
  std::u16string restored_path;  // full path of the entry being (or last) restored
  std::vector<std::u16string>* reslist = nullptr;
  // Worker threads that finish the files of small entries: below 0 chosen from the usable
  // processors, 0 none (every file is finished on the calling thread).
  int32_t write_threads = -1;
  // Work buffers of the job's container reads, sized on first use and kept for the job.
  std::vector<uint8_t> read_ahead;
  std::vector<uint8_t> write_batch;
  // Checks of the container being read: whether a decoded piece has shown the password to be
  // right (a later failure is then damage, not a wrong password), and what the entry being
  // copied has given so far (plaintext bytes, payload bytes across its volumes).
  bool key_shown = false;
  uint64_t entry_head = 0;
  uint64_t entry_plain = 0;
  uint64_t entry_payload = 0;
};

// The job progress window, shared by every container of a job.
progress::ProgressDialog*& JobProgress();
// Closes the job progress window when one is open.
void DestroyJobProgress();
// Opens the job progress window when none is open (caption, clip 11, the context's range,
// position 0, "preparing" text). False when it cannot be opened.
bool EnsureJobProgress(const DecryptContext& ctx);

// The entry key in both forms; the version byte picks the form for decryption.
class EntryKeys {
 public:
  EntryKeys() = default;
  ~EntryKeys();
  EntryKeys(const EntryKeys&) = delete;
  EntryKeys& operator=(const EntryKeys&) = delete;
  // Derives the key from the password; false when no key can be made.
  bool Make(const char* password, uint8_t version);
  // Undoes the padded framing of *length bytes into out (room for *length bytes).
  bool Decrypt(const uint8_t* in, uint8_t* out, std::size_t* length) const;
  // After Decrypt of cipher_length bytes into plain (plain_length bytes came out): whether
  // the filler of a partial last block is zero, as the writer leaves it. True when there is
  // no partial block, and for the first generation's form, whose filler is not checked.
  bool FillerIsZero(const uint8_t* plain, std::size_t plain_length, std::size_t cipher_length) const;

 private:
  // Both forms live in pages kept out of core dumps and wiped on release.
  platform::Secure<cipher::AesContext> aes_;
  platform::Secure<cipher::KeyRecord> legacy_;
  uint8_t record_[cipher::kCipherRecordSize] = {};
  bool legacy_form_ = false;
};

// The volumes of one container, read in order. Knows the first volume's header, the disguise
// offset and how continuation volumes are named.
//
// The data is read through the set's own reads below. With a read-ahead buffer they take
// many pieces from the volume per system call, and the file's position runs ahead of what
// was consumed, so `file` is then only for the set itself; without one they go straight to
// `file`, which callers may then also use directly.
class VolumeSet {
 public:
  platform::File file;
  std::u16string first_path;
  format::HeaderBytes header{};  // first volume's header as read
  bool has_magic = true;
  bool disguised = false;
  uint32_t offset = 0;   // disguise offset
  uint32_t current = 0;  // index of the open volume (0 = first)

  // Header bytes 60-63: continuation volumes of the set.
  uint32_t ExtraVolumes() const { return format::Load32(&header[format::kOffExtraVolumes]); }
  bool MoreVolumes() const { return current < ExtraVolumes(); }
  // Size of the header in front of the data: 72, or 64 without the magic.
  std::size_t HeaderSize() const { return has_magic ? format::kHeaderSize : format::kLegacyHeaderSize; }
  // The name of continuation volume k (k >= 1).
  std::u16string VolumeName(uint32_t k) const;
  // The path of the open volume.
  std::u16string CurrentPath() const { return current == 0 ? first_path : VolumeName(current); }
  // Opens the next volume and reads its segment header. `continues` is the flag the entry
  // carried into it, which names the volume it goes on in. kFailed after the message that
  // names the missing or foreign volume (and the failure record says which).
  int32_t Next(format::SegmentHeader* segment, uint32_t continues);
  // True when the open volume's position lies beyond its end (a skip went too far).
  bool PastEnd();

  // Reads from here on go through storage (owned by the caller, grown to kReadAheadSize).
  // Call while nothing has been read ahead, i.e. before the first of the reads below.
  void UseReadAhead(std::vector<uint8_t>& storage);
  bool HasReadAhead() const { return ahead_ != nullptr; }
  // Reads up to n bytes of the open volume; fewer only at its end.
  platform::Result<std::size_t> Read(void* out, std::size_t n);
  // Reads exactly n bytes; the volume ending first is an error.
  platform::Status ReadExact(void* out, std::size_t n);
  // Exactly n bytes (n <= kInputBufferSize) where they lie: in the read-ahead buffer, or
  // read into scratch (room for n) without one. *data stays valid until the next read.
  platform::Status ReadInPlace(std::size_t n, uint8_t* scratch, const uint8_t** data);
  // Moves n bytes on, past the end of the volume if need be (later reads then find its end).
  platform::Status Skip(uint64_t n);

 private:
  void DropReadAhead() { ahead_pos_ = ahead_len_ = 0; }
  std::vector<uint8_t>* ahead_ = nullptr;
  std::size_t ahead_pos_ = 0, ahead_len_ = 0;  // unread bytes are [pos, len)
};

// Restored bytes on their way to a file, written in batches of up to kWriteBatchSize. What
// was added reaches the file only through Flush (or a Reserve that needs the room), so every
// way out of a restore flushes first: an early end keeps on disk what was restored.
class BatchedOutput {
 public:
  // storage (owned by the caller) grows to kWriteBatchSize; file may be opened later, before
  // the first flush that has bytes to write.
  BatchedOutput(platform::File& file, std::vector<uint8_t>& storage);
  // Makes room for n more bytes (n <= kWriteBatchSize), writing the batch when it lacks it.
  platform::Status Reserve(std::size_t n);
  // Where the next bytes go after a Reserve, and how many of them were filled in.
  uint8_t* End() { return storage_.data() + used_; }
  void Commit(std::size_t n) { used_ += n; }
  // Adds n bytes.
  platform::Status Append(const uint8_t* data, std::size_t n);
  // Writes what is held.
  platform::Status Flush();

 private:
  platform::File& file_;
  std::vector<uint8_t>& storage_;
  std::size_t used_ = 0;
  uint64_t written_ = 0;         // bytes written through this batch
  uint64_t writeback_mark_ = 0;  // bytes before it have been handed to the disk
};

// What was read from the header of a container opened for reading.
struct OpenedHeader {
  int32_t counter = 0;  // attempt counter (block A)
  int32_t limit = 0;    // attempt limit (block C)
  platform::FileTimes times;
  uint32_t attributes = 0;
};

// Opens a container, traces a continuation volume back to its first volume (path receives
// that first volume's path), checks the header and the attempt counter. `disguise_rules`
// applies the context's disguise flag and offset. The set is left positioned at the data.
int32_t OpenContainer(std::u16string& path, DecryptContext& ctx, bool disguise_rules, VolumeSet& set,
                      OpenedHeader& opened);

// Rewrites block A of the first volume with `counter`, putting back the file's times and
// attributes. kFailed when the container cannot be rewritten.
int32_t WriteAttemptCounter(const VolumeSet& set, int32_t counter, const OpenedHeader& opened);
// A wrong password: lowers the counter once (unless unlimited) and returns kWrongPassword,
// or kFailed when the counter could not be written.
int32_t CountWrongPassword(const VolumeSet& set, const OpenedHeader& opened);
// After a success that keeps the container: the counter back to the limit.
int32_t ResetAttemptCounter(const VolumeSet& set, const OpenedHeader& opened, const DecryptContext& ctx);

// An entry's record and decoded name.
struct EntryHead {
  std::array<uint8_t, format::kEntryRecordSize> raw{};  // the record as stored
  format::EntryRecord record;
  std::u16string name;  // as stored, with backslashes
};
// Reads a record and its name from the open volume. Returns 1 with an entry, 0 at the end of
// the container, or kFailed. Through the set, an end met inside a record or before the
// set's last volume is damage (noted in the failure record).
int32_t ReadEntryHead(platform::File& file, uint8_t version, EntryHead& out);
int32_t ReadEntryHead(VolumeSet& set, uint8_t version, EntryHead& out);

// Notes damage of the set (at its open volume) in the failure record; returns kFailed.
int32_t Damaged(const VolumeSet& set, std::u16string_view entry, std::string_view why);
// Whether the failure record already names damage (so a failed piece is not a wrong password).
bool DamageNoted();
// Puts the entry's name into a damage record that names none yet; returns rc.
int32_t NameDamagedEntry(const EntryHead& e, int32_t rc);
// After the last entry: a container holds at least one entry, and one made from a single
// file exactly one. kFailed (damage noted) otherwise.
int32_t CheckEntryCount(const VolumeSet& set, uint32_t entries);
// After a chunked entry was copied (ctx.entry_plain and ctx.entry_payload filled): the bytes
// restored and the payload read must be what the record declares for its size.
int32_t CheckChunkedEntry(const VolumeSet& set, const EntryHead& e, const DecryptContext& ctx);
// The entry name as a relative path of this platform, or false when the name is absolute,
// holds a drive, an empty, "." or ".." component or a character a component cannot hold.
bool EntryRelativePath(std::u16string_view name, std::u16string* relative);
// The folder a container is restored into when no output folder is given (with separator).
std::u16string ContainerFolder(std::u16string_view path);
// A folder text made absolute against the current directory (with its separator kept).
std::u16string AbsoluteFolder(std::u16string_view folder);
// True when no folder between base and the entry's file is a symbolic link, so that a link
// planted in the destination cannot lead the restore out of it.
bool NoLinksOnTheWay(std::u16string_view base, std::u16string_view relative);
// Joins an output folder (ending in a separator) and a relative path.
std::u16string Destination(std::u16string_view folder, std::u16string_view relative);

// The reslist line for a destination and the host's restore info.
std::u16string ResListLine(std::u16string_view destination, const ZkRestoreInfo* info);

// Asks before overwriting `path` and updates the context's mode. kOk to write, kDeclined
// for No (after the message), kCancelled for Cancel.
int32_t AskOverwrite(DecryptContext& ctx, std::u16string_view path);

// Shows the "cannot be found" message for a path.
void ShowNotFound(std::u16string_view path);
void ShowCannotRead();

// Maps a failed write to kDiskFull or kFailed.
int32_t WriteFailure(const platform::OsError& error);
// Writes the disguise picture (the bytes before the container) to ctx.disguise_image_path.
int32_t ExtractDisguiseImage(const VolumeSet& set, const DecryptContext& ctx);

// Chunked layout pieces, shared with the listing export.
// Reads past the rest of an entry's payload, in this volume and in its continuation volumes.
// `skipped` (may be null) receives the payload bytes passed over in all.
int32_t SkipPayload(VolumeSet& set, uint64_t left, uint32_t continues, uint64_t* skipped = nullptr);
// Reads the length byte and the head chunk and unpacks it into head. kWrongPassword when it
// does not decrypt or unpack, kFailed for a length outside 16..64. *key_shown says whether
// the password was already shown right; it becomes true when the chunk unpacks. A failing
// chunk whose known plaintext (the stream header, the zero filler) decrypts right, or that
// fails after the password was shown, is damage: kWrongPassword with the damage noted.
int32_t DecodeHeadChunk(VolumeSet& set, const EntryKeys& keys, std::vector<uint8_t>& head,
                        bool* key_shown = nullptr);
// Decrypts the raw chunks of an entry into out, following it across volumes and stepping the
// job progress window; head (when given) is written in front of them. `in` and `plain` are
// work buffers the caller keeps across entries: in receives each piece when the set has no
// read-ahead, plain holds the write batches (both grow on first use). Whatever the result,
// the file holds everything restored before it.
int32_t CopyRawChunks(VolumeSet& set, const EntryKeys& keys, uint64_t left, uint32_t continues,
                      platform::File& out, DecryptContext& ctx, std::vector<uint8_t>& in,
                      std::vector<uint8_t>& plain, const std::vector<uint8_t>* head = nullptr);

// Restores the container at `path` (a buffer the first volume's path is written back to).
// output_folder: null restores next to the container; otherwise the destination folder
// ending in a separator, replaced on return by the restored path. Returns a result above.
int32_t ReadContainer(std::u16string& path, std::u16string* output_folder, DecryptContext& ctx,
                      ZkRestoreInfo* info);

}  // namespace zk::decrypt
