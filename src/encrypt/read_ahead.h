// Reading and encrypting source files ahead of the chunked-layout writer. The writer takes a
// file's output in batches: the first read of a file (its head bytes and whole pieces after
// them) and then whole pieces at a time, each already encrypted. Batches come either from
// the caller's thread as the writer asks (DirectSource in the writer) or from worker threads
// that open, read and encrypt the next files of a job while the writer writes the current
// one (ReadAhead). Encrypting a piece depends on nothing but its bytes and the job's key, so
// the output is the same either way; only the writer decides where pieces go.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cipher/aes.h"
#include "cipher/packed_block.h"
#include "format/container_format.h"
#include "platform/file.h"

namespace zk::encrypt {

// Whole pieces read at a time after the head bytes (the first read takes the head bytes and
// as many again). Larger batches were no faster: the buffers then no longer stay in the
// processor's cache between the read, the cipher and the write.
inline constexpr std::size_t kReadBatch = 6 * format::kPieceSize;

// Memory for cipher text that is kept for the next batch (never holds plain text).
struct ByteBlock {
  std::unique_ptr<uint8_t[]> data;
  std::size_t capacity = 0;
};

// One read of a source file and its cipher text.
struct SourceBatch {
  bool opened = true;           // false: the file could not be opened (first batch only)
  bool read_ok = false;         // false: the read failed
  bool at_end = false;          // the read came back short: the file ends in this batch
  std::size_t bytes = 0;        // source bytes read
  std::size_t head_bytes = 0;   // of them, the ones packed into the head chunk (first batch)
  bool head_ok = true;          // packing and encrypting the head chunk succeeded
  std::size_t head_length = 0;  // the head chunk: its length byte and cipher text
  uint8_t head[1 + format::kMaxHeadChunk] = {};
  bool pieces_ok = true;  // false: a piece failed after the cipher_length bytes that succeeded
  ByteBlock cipher;       // the raw chunks after the head bytes, back to back, from cipher_offset
  std::size_t cipher_offset = 0;
  std::size_t cipher_length = 0;
};

// The cipher text capacity a batch that reads `want` bytes needs.
std::size_t BatchCapacity(std::size_t want);

// Room for want bytes of plain text in plain (grown as needed, the old bytes wiped; the caller
// wipes it at the end).
uint8_t* PlainRoom(std::vector<uint8_t>& plain, std::size_t want);
// Reads up to want bytes from src into plain, then EncryptBatch encrypts them into batch: with
// `first`, the head bytes become the head chunk. Plain may be the batch's own cipher text
// block (of BatchCapacity(want) bytes): the batch is then encrypted in place and no plain
// text is left in it.
bool ReadBatch(platform::File& src, std::size_t want, uint8_t* plain, SourceBatch& batch);
// As ReadBatch, reading at offset (the file's position is not relied on).
bool ReadBatchAt(const platform::File& src, uint64_t offset, std::size_t want, uint8_t* plain,
                 SourceBatch& batch);
void EncryptBatch(bool first, const cipher::AesContext* key, cipher::BlockPacker& packer,
                  const uint8_t* plain, SourceBatch& batch);

// The batches of one source file, in order.
class BatchSource {
 public:
  virtual ~BatchSource() = default;
  // False when the file cannot be opened.
  virtual bool Open() = 0;
  // The next batch, valid until the next call; the one after a batch that ended the file
  // is not asked for.
  virtual SourceBatch* Next() = 0;
};

// The files of one job read and encrypted on worker threads, a bounded number of bytes and
// files ahead of the writer. Sources are taken in the order given (files passed over are
// dropped when a later one is taken); only the caller's thread calls in.
class ReadAhead {
 public:
  struct Planned {
    std::u16string path;
    uint64_t size_hint = 0;  // the size the listing saw (decides how much is read at first)
    bool ahead = true;       // false: the writer reads this one itself
  };

  // Worker threads for read-ahead at the engine's thread count (0: read on the caller's
  // thread).
  static unsigned Workers();

  ReadAhead(std::vector<Planned> files, const cipher::AesContext* key, unsigned workers);
  ~ReadAhead();  // stops the workers, wipes the plain text buffers
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The batches of file `index` (at or after the last one taken).
  BatchSource& Source(std::size_t index);

 private:
  struct Task;
  struct FileState;
  class Reader;

  void Work();
  void TopUp();  // with mu_ held
  // Drops a file and its batches; gives back its file, to be closed once mu_ is released.
  std::optional<platform::File> Release(std::size_t index, std::unique_lock<std::mutex>& lk);
  // Opens the file for its first batch, reads the batch at its offset (mu_ held on entry and
  // exit, not during the opening and the read). Gives back the file once nothing more is read
  // from it, to be closed when mu_ is released.
  std::optional<platform::File> ReadTask(std::unique_lock<std::mutex>& lk, Task& t, FileState& f,
                                         uint8_t* plain);
  void Wait(std::unique_lock<std::mutex>& lk, Task& t);
  // The writer reads and encrypts the batch at the queue's front; false when none may go.
  bool Help(std::unique_lock<std::mutex>& lk);
  // Reads and encrypts a batch taken off the queue whose file is open, or its first batch
  // (mu_ held on entry and exit, not between).
  void Run(std::unique_lock<std::mutex>& lk, Task& t, cipher::BlockPacker& packer);
  bool WriterMayGo() const;
  SourceBatch* NextOf(std::size_t index, bool first);
  ByteBlock TakeBlock(std::size_t capacity);  // with mu_ held
  void GiveBack(ByteBlock block);             // with mu_ held

  const cipher::AesContext* key_;
  std::vector<std::unique_ptr<FileState>> files_;
  std::unique_ptr<Reader> reader_;

  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Task*> queue_;  // waiting for a worker, in file and batch order
  bool stop_ = false;
  Task* waiting_for_ = nullptr;             // the batch the writer waits for
  uint64_t finished_ = 0, wake_at_ = 0;     // batches done, and when to wake the writer
  unsigned idle_ = 0, busy_ = 0;            // workers waiting for work, and at work
  std::size_t current_ = 0;                 // the file the writer is on
  std::size_t scheduling_ = 0;              // the file whose batches are being scheduled
  std::size_t tasks_ = 0, bytes_ = 0;       // scheduled and not yet consumed
  std::vector<ByteBlock> free_blocks_[24];  // by size class
  std::size_t free_bytes_ = 0;

  // The writer's own batch, for files that grew past what was scheduled.
  std::vector<uint8_t> writer_plain_;
  SourceBatch writer_batch_;
  cipher::BlockPacker writer_packer_;

  std::vector<std::thread> workers_;
};

}  // namespace zk::encrypt
