// The container writers: volumes (disguise image and header), the entries of the chunked and
// the stream layout, and the split into continuation volumes when a volume reaches the split
// threshold. The job entries prepare an EncryptContext per container and finish it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cipher/aes.h"
#include "cipher/packed_block.h"
#include "format/container_format.h"
#include "format/split_threshold.h"
#include "platform/file.h"
#include "platform/secure_memory.h"
#include "progress/progress.h"

namespace zk::encrypt {

// Results of the writers and jobs.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kDisguiseUnreadable = -2;
inline constexpr int32_t kCancelled = -3;
inline constexpr int32_t kNothingToEncrypt = -5;

// Longest entry name written: readers refuse names of more than 512 bytes (256 characters).
inline constexpr std::size_t kMaxWrittenNameChars = format::kMaxNameBytes / 2;

// The settings every writer reads, set by the job entry before its items: the disguise
// image and the per-item folder flag. The split threshold is format::SplitThreshold().
struct WriterSettings {
  bool disguised = false;
  std::u16string disguise_path;  // a file, or the built-in image's name
  uint32_t disguise_length = 0;  // D: bytes in front of every header
  uint8_t folder_flag = 0;
  bool continuation = false;  // set only while a continuation volume is created
};
// The process-wide settings (one job at a time).
WriterSettings& Settings();

// Work state of one container, built by the job entry.
struct EncryptContext {
  EncryptContext();
  ~EncryptContext();  // wipes the key
  EncryptContext(const EncryptContext&) = delete;
  EncryptContext& operator=(const EncryptContext&) = delete;

  const char* password = nullptr;  // NUL-terminated, ANSI code page
  int32_t layout = 0;              // 0 chunked, otherwise stream
  int32_t delete_mode = 0;
  int32_t attempts = 0;  // 0 is stored as the unlimited counter
  progress::ProgressDialog* progress = nullptr;

  platform::File output;         // the open volume; not open before the first volume exists
  uint32_t predicted_extra = 0;  // header bytes 56-63 as written
  uint32_t split_off = 0;        // continuation volumes made so far
  uint64_t volume_bytes = 0;     // volume data written to the current volume
  uint32_t bytes_since_step = 0;
  uint64_t record_offset = 0;    // where the current entry's record (or segment header) is
  bool in_segment = false;       // the current entry continues under a segment header
  std::u16string output_path;    // first volume of the container
  format::HeaderBytes header{};  // bytes 64-71 preset by the job entry
  uint8_t version = format::kVersionUtf16;
  uint8_t revision = 0;
  std::u16string base_folder;               // entry names are relative to it
  std::vector<std::u16string>* created = nullptr;  // every volume path made is appended

  // How continuation volumes are named: the container's stem (without any number the job
  // added), its extension, and the digit width of their numbers while writing.
  std::u16string stem;
  std::u16string extension;
  int number_width = 1;

  // The entry key's encryption schedule, derived once per context; work buffers, allocated
  // at the first entry and kept for the others (in_buffer holds plain text and is wiped).
  bool has_key = false;
  platform::Secure<cipher::AesContext> key;  // in pages kept out of core dumps
  std::vector<uint8_t> in_buffer;   // source bytes, read in batches of whole pieces
  std::vector<uint8_t> out_buffer;  // the stream layout's compressed piece
  std::unique_ptr<cipher::BlockPacker> packer;  // one deflate state for every head chunk

  // The current entry's output waiting for one large write: pending_bytes bytes of pending,
  // to go at volume offset `written` (all bytes before it are in the file). Every entry
  // leaves nothing pending when it returns, so output can be written to directly between
  // entries.
  std::vector<uint8_t> pending;
  std::size_t pending_bytes = 0;
  uint64_t written = 0;
  uint64_t writeback_mark = 0;  // bytes before it have been handed to the disk
};

// What a folder listing already says of a file, so that the writer need not ask again.
struct SourceFacts {
  uint32_t attributes = 0;
  platform::FileTimes times;
  uint64_t size = 0;  // the record's size until the entry is done (then: the bytes read)
};

// The name of volume `index` (0 = first) of a container with this stem and extension whose
// numbers are `width` digits wide: ".zf4" sets continue as "<stem>.zf4<k>"; other sets are
// "<stem>_<index+1>" with the number padded. `numbered_first` says whether the first volume
// carries its number.
std::u16string VolumeName(const std::u16string& stem, const std::u16string& extension, uint32_t index, int width,
                          bool numbered_first);

// Starts a volume at path: disguise image, then the 72-byte header. 0, -1 (creation, key or
// write failure) or -2 (disguise image missing or unreadable, after its message).
int32_t CreateVolume(const std::u16string& path, EncryptContext& context);

// Appends the file at source to the container (either layout; the context's layout picks).
// facts, when given, replace the attribute, time and size queries of the source. 0, -1, -2
// or -3 (cancelled).
int32_t EncryptFileEntry(const std::u16string& source, const std::u16string& container, EncryptContext& context,
                         const SourceFacts* facts = nullptr);

// Appends the file at source in the stream layout under the given password.
int32_t EncryptStreamEntry(const char* password, const std::u16string& source, const std::u16string& container,
                           EncryptContext& context, const SourceFacts* facts = nullptr);

// The texts of the writers' messages.
inline constexpr char16_t kMsgDisguiseMissing[] = u"偽装用のJPEGファイルが見つからないため、暗号化処理を中断します。";
inline constexpr char16_t kMsgUnreadable[] = u"%sに不正な文字が含まれていたり、読み取り権限がない為、暗号化が出来ません。";
inline constexpr char16_t kMsgNameTooLong[] = u"%sはパス名が長すぎるため、暗号化が出来ません。";

// A text with its "%s" replaced by arg.
std::u16string FormatMessage(std::u16string_view text, std::u16string_view arg);

}  // namespace zk::encrypt
