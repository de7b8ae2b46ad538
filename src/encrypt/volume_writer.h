// The entry writers of the chunked and the stream layout, and the split into continuation
// volumes when a volume reaches the split threshold. The volumes themselves (names, headers,
// the final rename) belong to the ContainerSet whose context the writers fill.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cipher/aes.h"
#include "cipher/packed_block.h"
#include "format/container_format.h"
#include "format/split_threshold.h"
#include "platform/file.h"
#include "platform/secure_memory.h"
#include "progress/progress.h"
#include "progress/texts.h"

namespace zk::encrypt {

// Results of the writers and jobs.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kDisguiseUnreadable = -2;
inline constexpr int32_t kCancelled = -3;
inline constexpr int32_t kNothingToEncrypt = -5;

// Longest entry name written: readers refuse names of more than 512 bytes (256 characters).
inline constexpr std::size_t kMaxWrittenNameChars = format::kMaxNameBytes / 2;

// The settings of one job that every writer of its sets reads: they travel in the context,
// never through process-wide variables. The split threshold is process-wide by contract
// (format::SplitThreshold()).
struct WriterSettings {
  const char* password = nullptr;  // NUL-terminated, ANSI code page
  int32_t layout = 0;              // 0 chunked, otherwise stream
  int32_t attempts = 0;            // 0 is stored as the unlimited counter
  uint8_t version = format::kVersionUtf16;
  uint8_t revision = 0;
  progress::ProgressDialog* progress = nullptr;
  bool disguised = false;
  std::u16string disguise_path;  // a file, or the built-in image's name
  uint32_t disguise_length = 0;  // D: bytes in front of every header
};

// Hands written ranges of a volume to the disk (File::StartWriteback) on a thread of its own,
// so that the writer never waits while the kernel queues them; inline when the engine runs
// on one thread. The file must stay open until Drain returns.
class WritebackHints {
 public:
  WritebackHints();
  ~WritebackHints();  // drains
  WritebackHints(const WritebackHints&) = delete;
  WritebackHints& operator=(const WritebackHints&) = delete;

  void Ask(platform::File& file, uint64_t offset, uint64_t length);
  // Returns once every range asked for has been handed over.
  void Drain();

 private:
  void Run();

  bool threaded_;
  std::mutex mu_;
  std::condition_variable work_, idle_;
  std::deque<std::pair<uint64_t, uint64_t>> ranges_;  // offset, length
  platform::File* file_ = nullptr;
  bool busy_ = false, stop_ = false;
  std::thread thread_;
};

class ContainerSet;
class BatchSource;
struct SourceBatch;

// Work state of the writers for one container set; the set owns it (ContainerSet::context).
struct EncryptContext {
  EncryptContext();
  ~EncryptContext();  // wipes the key and the plain text
  EncryptContext(const EncryptContext&) = delete;
  EncryptContext& operator=(const EncryptContext&) = delete;

  WriterSettings settings;
  ContainerSet* set = nullptr;  // opens and splits the volumes
  std::u16string base_folder;   // entry names are relative to it

  platform::File output;      // the open volume; not open before the first volume exists
  WritebackHints writeback;   // for output; drained before it closes
  uint64_t volume_bytes = 0;  // volume data written to the current volume
  uint32_t bytes_since_step = 0;
  uint64_t record_offset = 0;  // where the current entry's record (or segment header) is
  bool in_segment = false;     // the current entry continues under a segment header

  // The entry key's encryption schedule, derived once per context; work buffers, allocated
  // at the first entry and kept for the others (in_buffer holds plain text and is wiped).
  bool has_key = false;
  platform::Secure<cipher::AesContext> key;     // in pages kept out of core dumps
  std::vector<uint8_t> in_buffer;               // source bytes, read in batches of whole pieces
  std::vector<uint8_t> out_buffer;              // the stream layout's compressed piece
  std::unique_ptr<cipher::BlockPacker> packer;  // one deflate state for every head chunk
  std::unique_ptr<SourceBatch> batch;           // cipher text of the batch being written

  // Output waiting for one large write: pending_bytes bytes of pending, to go at volume
  // offset `written` (all bytes before it are in the file). Entries leave their output
  // pending, so that small entries share writes; FlushOutput writes it before anything
  // writes to the volume directly.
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

// The attributes, times and size of the file at source, as the writer asks for them when no
// facts are given; false when one of the queries fails.
bool QuerySourceFacts(const std::u16string& source, SourceFacts& facts);

// Appends the file at source to the context's set (either layout; the settings' layout
// picks), opening its first volume when it has none. facts, when given, replace the
// attribute, time and size queries of the source. read_ahead, when given, gives the
// chunked layout's batches of the source, read and encrypted ahead (else the source is read
// here). 0, -1, -2 or -3 (cancelled).
int32_t EncryptFileEntry(const std::u16string& source, EncryptContext& context,
                         const SourceFacts* facts = nullptr, BatchSource* read_ahead = nullptr);

// Writes the output the entries left pending; false when the write fails.
bool FlushOutput(EncryptContext& context);

// The context's entry key, derived at its first use; null when it cannot be derived.
const cipher::AesContext* EntryKey(EncryptContext& context);

// Appends the file at source in the stream layout under the given password.
int32_t EncryptStreamEntry(const char* password, const std::u16string& source, EncryptContext& context,
                           const SourceFacts* facts = nullptr);

// The texts of the writers' messages.
inline constexpr const auto& kMsgDisguiseMissing = progress::kDisguiseMissingText;
inline constexpr const auto& kMsgUnreadable = progress::kUnreadableItemFormat;
inline constexpr const auto& kMsgNameTooLong = progress::kNameTooLongFormat;

// A text with its "%s" replaced by arg.
std::u16string FormatMessage(std::u16string_view text, std::u16string_view arg);

}  // namespace zk::encrypt
