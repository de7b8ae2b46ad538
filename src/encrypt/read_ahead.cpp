#include "encrypt/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "cipher/zlib10_parallel.h"
#include "platform/positional_io.h"
#include "platform/secure_memory.h"

namespace zk::encrypt {

using format::kHeadBytes;
using format::kPieceSize;

namespace {

// Bounds of the work ahead of the writer: batches, their bytes, and files (each file ahead
// may hold an open handle).
constexpr std::size_t kMaxTasks = 256;
constexpr std::size_t kMaxBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxFilesAhead = 128;
// Batches done before a waiting writer is woken (unless the workers run out of work).
constexpr uint64_t kWakeBatch = 8;
// No batch of the file found its end (yet).
constexpr std::size_t kNoEnd = SIZE_MAX;

// The first read of a file expected to be `hint` bytes long: the head bytes and the whole
// pieces that reach past the expected end, at most kReadBatch of them, so that a small file
// is read in one short read into a small buffer.
std::size_t FirstWant(uint64_t hint) {
  if (hint < kHeadBytes) return kHeadBytes;
  const uint64_t pieces = (hint - kHeadBytes) / kPieceSize + 1;
  return kHeadBytes +
         static_cast<std::size_t>(std::min<uint64_t>(pieces, kReadBatch / kPieceSize)) * kPieceSize;
}

// Cipher text blocks are kept in classes of powers of two from 4 KiB, so that a block given
// back fits the next batch of its class.
constexpr std::size_t kSmallestClass = 12;
std::size_t SizeClass(std::size_t capacity) {
  std::size_t c = 0;
  while ((std::size_t{1} << (c + kSmallestClass)) < capacity) ++c;
  return c;
}
std::size_t ClassBytes(std::size_t size_class) { return std::size_t{1} << (size_class + kSmallestClass); }

}  // namespace

std::size_t BatchCapacity(std::size_t want) { return want + 17 * (want / kPieceSize + 1); }

uint8_t* PlainRoom(std::vector<uint8_t>& plain, std::size_t want) {
  if (plain.size() < want) {
    if (!plain.empty()) platform::SecureZero(plain.data(), plain.size());
    plain.assign(std::max(want, kHeadBytes + kReadBatch), 0);
  }
  return plain.data();
}

namespace {

bool TakeRead(const platform::Result<std::size_t>& got, std::size_t want, SourceBatch& batch) {
  batch.opened = true;
  batch.head_bytes = 0;
  batch.head_length = 0;
  batch.head_ok = true;
  batch.pieces_ok = true;
  batch.cipher_length = 0;
  batch.cipher_offset = 0;
  batch.read_ok = got.ok();
  batch.bytes = got ? *got : 0;
  batch.at_end = !got || *got < want;
  return batch.read_ok;
}

}  // namespace

bool ReadBatch(platform::File& src, std::size_t want, uint8_t* plain, SourceBatch& batch) {
  return TakeRead(src.Read(plain, want), want, batch);
}

bool ReadBatchAt(const platform::File& src, uint64_t offset, std::size_t want, uint8_t* plain,
                 SourceBatch& batch) {
  return TakeRead(platform::ReadAt(src, offset, plain, want), want, batch);
}

void EncryptBatch(bool first, const cipher::AesContext* key, cipher::BlockPacker& packer,
                  const uint8_t* plain, SourceBatch& batch) {
  if (!batch.read_ok) return;
  // Read into the cipher text block itself, the batch is encrypted where it lies: whole
  // pieces keep their length, and only the last one grows (into the block's spare bytes).
  const bool in_place = plain == batch.cipher.data.get();
  std::size_t offset = 0;
  if (first) {
    // The head chunk: the first bytes as one encrypted packed block behind its length byte.
    const std::size_t head = std::min(batch.bytes, kHeadBytes);
    batch.head_bytes = head;
    if (head > 0) {
      uint8_t packed[cipher::BlockPacker::PackedBound(kHeadBytes)];
      const std::size_t packed_length = packer.Pack(plain, head, packed, sizeof packed);
      std::size_t length = packed_length;
      batch.head_ok = packed_length != 0 && packed_length <= format::kMaxHeadChunk &&
                      cipher::encryptPadded(key, packed, batch.head + 1, &length) == 0 &&
                      length >= format::kMinHeadChunk && length <= format::kMaxHeadChunk;
      platform::SecureZero(packed, sizeof packed);
      batch.head[0] = static_cast<uint8_t>(length);
      batch.head_length = 1 + length;
    }
    offset = head;
    if (in_place) platform::SecureZero(batch.cipher.data.get(), head);
    // A file of no more than its head bytes has no raw chunks.
    if (head == 0 || !batch.head_ok) {
      if (in_place) platform::SecureZero(batch.cipher.data.get(), batch.bytes);
      return;
    }
  }
  if (in_place) {
    batch.cipher_offset = offset;
  } else {
    const std::size_t need = BatchCapacity(batch.bytes);
    if (batch.cipher.capacity < need) {
      batch.cipher.data.reset(new uint8_t[need]);
      batch.cipher.capacity = need;
    }
  }
  uint8_t* out = batch.cipher.data.get() + batch.cipher_offset;
  while (offset < batch.bytes) {
    const std::size_t n = std::min(kPieceSize, batch.bytes - offset);
    std::size_t length = n;
    if (cipher::encryptPadded(key, plain + offset, out + batch.cipher_length, &length) != 0) {
      batch.pieces_ok = false;
      if (in_place) platform::SecureZero(batch.cipher.data.get() + offset, batch.bytes - offset);
      return;
    }
    batch.cipher_length += length;
    offset += n;
  }
}

// ---- ReadAhead

struct ReadAhead::Task {
  std::size_t file = 0;
  std::size_t index = 0;  // the batch's number within its file
  uint64_t offset = 0;    // where its read starts
  std::size_t want = 0;
  bool done = false;
  bool waiting_turn = false;  // a worker holds it and waits for the file to be opened
  std::condition_variable turn;
  SourceBatch batch;
};

struct ReadAhead::FileState {
  std::u16string path;
  uint64_t hint = 0;
  bool ahead = true;
  // Opened, and taken out to be closed, under mu_: opened by the first batch's reader; taken
  // out once every batch of the file is scheduled and read and one of them found its end, or
  // else by Release or by the writer reading on past the scheduled batches. In between it is
  // read by the batches' readers, each at its own offset, and by the writer once every
  // scheduled batch is done.
  std::optional<platform::File> file;
  bool open_done = false;  // the first batch tried to open it: the others may read (under mu_)
  // The first batch whose read failed or came back short, or whose opening failed (under
  // mu_); the batches after it read nothing.
  std::size_t end_at = kNoEnd;
  std::size_t passed = 0;  // scheduled batches that went through their read (under mu_)
  // Scheduled batches (under mu_).
  std::deque<std::unique_ptr<Task>> tasks;  // not yet consumed, in order
  std::size_t scheduled = 0;
  uint64_t covered = 0;   // source bytes the scheduled batches ask for
  std::size_t taken = 0;  // batches the writer has taken
};

class ReadAhead::Reader : public BatchSource {
 public:
  explicit Reader(ReadAhead& owner) : owner_(owner) {}
  bool Open() override {
    SourceBatch* first = owner_.NextOf(index, true);
    return first && first->opened;
  }
  SourceBatch* Next() override {
    // The first batch was taken by Open.
    SourceBatch* b = first_pending_ ? first_batch_ : owner_.NextOf(index, false);
    first_pending_ = false;
    return b;
  }

  std::size_t index = 0;
  bool first_pending_ = false;
  SourceBatch* first_batch_ = nullptr;

 private:
  ReadAhead& owner_;
};

unsigned ReadAhead::Workers() {
  const unsigned threads = cipher::Zlib10Threads();
  return threads > 1 ? threads - 1 : 0;
}

ReadAhead::ReadAhead(std::vector<Planned> files, const cipher::AesContext* key, unsigned workers)
    : key_(key), reader_(std::make_unique<Reader>(*this)) {
  files_.reserve(files.size());
  for (auto& p : files) {
    auto f = std::make_unique<FileState>();
    f->path = std::move(p.path);
    f->hint = p.size_hint;
    f->ahead = p.ahead;
    files_.push_back(std::move(f));
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    TopUp();
  }
  try {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    // Fewer workers than asked; with none the writer reads every batch itself.
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (auto& f : files_)
    for (auto& t : f->tasks) t->turn.notify_all();
  for (auto& t : workers_) t.join();
  if (!writer_plain_.empty()) platform::SecureZero(writer_plain_.data(), writer_plain_.size());
}

void ReadAhead::TopUp() {
  // Refilled in bursts from half the bounds, so that the workers take runs of batches
  // instead of being woken for each one.
  const bool starved = scheduling_ <= current_ && current_ < files_.size();
  if (!starved &&
      (tasks_ > kMaxTasks / 2 || bytes_ > kMaxBytes / 2 || scheduling_ > current_ + kMaxFilesAhead / 2))
    return;
  std::size_t added = 0;
  while (scheduling_ < files_.size() && tasks_ < kMaxTasks && bytes_ < kMaxBytes &&
         scheduling_ < current_ + kMaxFilesAhead) {
    FileState& f = *files_[scheduling_];
    if (!f.ahead) {
      ++scheduling_;
      continue;
    }
    auto t = std::make_unique<Task>();
    t->file = scheduling_;
    t->index = f.scheduled;
    t->offset = f.covered;
    t->want = f.scheduled == 0 ? FirstWant(f.hint) : kReadBatch;
    f.covered += t->want;
    ++f.scheduled;
    // The last batch of a file reaches past its expected end, where the read comes back
    // short; a file that grew is read on by the writer.
    if (f.covered > f.hint) ++scheduling_;
    ++tasks_;
    bytes_ += t->want;
    queue_.push_back(t.get());
    f.tasks.push_back(std::move(t));
    ++added;
  }
  if (added > 1 && idle_ > 1)
    work_cv_.notify_all();
  else if (added > 0 && idle_ > 0)
    work_cv_.notify_one();
}

ByteBlock ReadAhead::TakeBlock(std::size_t capacity) {
  const std::size_t size_class = SizeClass(capacity);
  auto& list = free_blocks_[size_class];
  if (list.empty()) {
    ByteBlock b;
    b.capacity = ClassBytes(size_class);
    b.data.reset(new uint8_t[b.capacity]);
    return b;
  }
  ByteBlock b = std::move(list.back());
  list.pop_back();
  free_bytes_ -= b.capacity;
  return b;
}

void ReadAhead::GiveBack(ByteBlock block) {
  if (!block.data || block.capacity != ClassBytes(SizeClass(block.capacity)) ||
      free_bytes_ + block.capacity > 2 * kMaxBytes)
    return;
  free_bytes_ += block.capacity;
  free_blocks_[SizeClass(block.capacity)].push_back(std::move(block));
}

std::optional<platform::File> ReadAhead::Release(std::size_t index, std::unique_lock<std::mutex>& lk) {
  FileState& f = *files_[index];
  // Batches still waiting for a worker are dropped (a file's later batches are never taken
  // before its earlier ones, so no worker waits for their turn); the others are waited for.
  for (auto& t : f.tasks) {
    auto q = std::find(queue_.begin(), queue_.end(), t.get());
    if (q != queue_.end()) {
      queue_.erase(q);
      t->done = true;
    }
    Wait(lk, *t);
    --tasks_;
    bytes_ -= t->want;
    GiveBack(std::move(t->batch.cipher));
  }
  f.tasks.clear();
  if (scheduling_ == index) ++scheduling_;
  std::optional<platform::File> done_with;
  done_with.swap(f.file);
  return done_with;
}

void ReadAhead::Wait(std::unique_lock<std::mutex>& lk, Task& t) {
  // Rather than sleep while the workers are behind, the writer takes the next batch in the
  // queue itself: on few cores it would otherwise leave one idle.
  while (!t.done && Help(lk)) {
  }
  if (t.done) return;
  // Woken once the batch and a few more are done, not for every one of them.
  waiting_for_ = &t;
  wake_at_ = finished_ + kWakeBatch;
  done_cv_.wait(lk, [&] { return WriterMayGo(); });
  waiting_for_ = nullptr;
}

bool ReadAhead::WriterMayGo() const {
  return waiting_for_->done && (finished_ >= wake_at_ || (queue_.empty() && busy_ == 0));
}

BatchSource& ReadAhead::Source(std::size_t index) {
  std::vector<std::optional<platform::File>> closing;  // closed once the lock is released
  std::unique_lock<std::mutex> lk(mu_);
  for (; current_ < index && current_ < files_.size(); ++current_) closing.push_back(Release(current_, lk));
  TopUp();
  reader_->index = index;
  reader_->first_pending_ = false;
  return *reader_;
}

std::optional<platform::File> ReadAhead::ReadTask(std::unique_lock<std::mutex>& lk, Task& t, FileState& f,
                                                  uint8_t* plain) {
  std::optional<platform::File> opened;
  if (t.index == 0) {
    // The first batch opens the file and reads its start before anyone else may read it.
    lk.unlock();
    if (auto file = platform::File::Open(f.path, platform::OpenMode::kRead)) {
      opened.emplace(std::move(*file));
      ReadBatchAt(*opened, t.offset, t.want, plain, t.batch);
      if (!t.batch.read_ok) platform::SecureZero(plain, t.want);
    } else {
      t.batch.opened = false;
    }
    lk.lock();
    if (opened) f.file = std::move(opened);
    f.open_done = true;
    // The workers holding the file's later batches may read now.
    for (auto& held : f.tasks)
      if (held->waiting_turn) held->turn.notify_one();
  }
  if (!t.batch.opened || (t.index > 0 && t.index > f.end_at)) {
    // Past the file's end (or it could not be opened): nothing is read. A batch read beside
    // an earlier one that found the end is not taken either: the writer stops at that one.
    t.batch.read_ok = t.batch.opened;
    t.batch.at_end = true;
    t.batch.bytes = 0;
  } else if (t.index > 0) {
    lk.unlock();
    ReadBatchAt(*f.file, t.offset, t.want, plain, t.batch);
    if (!t.batch.read_ok) platform::SecureZero(plain, t.want);
    lk.lock();
  }
  if (!t.batch.read_ok || t.batch.at_end) f.end_at = std::min(f.end_at, t.index);
  ++f.passed;
  // Closed outside the lock by the caller.
  std::optional<platform::File> done_with;
  if (f.passed == f.scheduled && f.covered > f.hint && f.end_at != kNoEnd) done_with.swap(f.file);
  return done_with;
}

SourceBatch* ReadAhead::NextOf(std::size_t index, bool first) {
  if (index >= files_.size()) return nullptr;
  FileState& f = *files_[index];
  std::unique_lock<std::mutex> lk(mu_);
  // The batch taken before is consumed.
  if (!first && f.taken > 0 && !f.tasks.empty() && f.tasks.front()->index == f.taken - 1) {
    std::unique_ptr<Task> used = std::move(f.tasks.front());
    f.tasks.pop_front();
    --tasks_;
    bytes_ -= used->want;
    GiveBack(std::move(used->batch.cipher));
  }
  TopUp();
  if (f.tasks.empty()) {
    // Every scheduled batch is consumed and the file goes on (it grew): read it here.
    if (f.taken < f.scheduled || !f.file || f.end_at != kNoEnd) return nullptr;
    const uint64_t at = f.covered;
    f.covered += kReadBatch;
    ++f.taken;
    // No worker touches the file any more: it is read here without the lock.
    lk.unlock();
    ReadBatchAt(*f.file, at, kReadBatch, PlainRoom(writer_plain_, kReadBatch), writer_batch_);
    EncryptBatch(false, key_, writer_packer_, writer_plain_.data(), writer_batch_);
    if (!writer_batch_.read_ok || writer_batch_.at_end) {
      std::optional<platform::File> done_with;
      lk.lock();
      f.end_at = f.taken - 1;
      done_with.swap(f.file);
      lk.unlock();
    }
    return &writer_batch_;
  }
  Task& t = *f.tasks.front();
  if (workers_.empty() && !t.done) {
    // No workers: the batch is read and encrypted here.
    auto q = std::find(queue_.begin(), queue_.end(), &t);
    if (q != queue_.end()) queue_.erase(q);
    std::optional<platform::File> done_with = ReadTask(lk, t, f, PlainRoom(writer_plain_, t.want));
    if (t.batch.bytes > 0) t.batch.cipher = TakeBlock(BatchCapacity(t.batch.bytes));
    lk.unlock();
    done_with.reset();
    if (t.batch.opened && t.batch.bytes > 0)
      EncryptBatch(t.index == 0, key_, writer_packer_, writer_plain_.data(), t.batch);
    lk.lock();
    t.done = true;
  }
  Wait(lk, t);
  ++f.taken;
  if (first) {
    reader_->first_pending_ = true;
    reader_->first_batch_ = &t.batch;
  }
  return &t.batch;
}

bool ReadAhead::Help(std::unique_lock<std::mutex>& lk) {
  if (queue_.empty()) return false;
  Task& t = *queue_.front();
  // A batch whose file is still being opened is left to the workers.
  if (t.index > 0 && !files_[t.file]->open_done) return false;
  queue_.pop_front();
  ++busy_;
  Run(lk, t, writer_packer_);
  return true;
}

void ReadAhead::Run(std::unique_lock<std::mutex>& lk, Task& t, cipher::BlockPacker& packer) {
  t.batch.cipher = TakeBlock(BatchCapacity(t.want));  // read into, encrypted in place
  FileState& f = *files_[t.file];
  uint8_t* block = t.batch.cipher.data.get();
  std::optional<platform::File> done_with = ReadTask(lk, t, f, block);
  lk.unlock();
  done_with.reset();
  if (t.batch.opened && t.batch.bytes > 0) EncryptBatch(t.index == 0, key_, packer, block, t.batch);
  lk.lock();
  t.done = true;
  --busy_;
  ++finished_;
}

void ReadAhead::Work() {
  cipher::BlockPacker packer;
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
    --idle_;
    if (stop_) break;
    Task& t = *queue_.front();
    queue_.pop_front();
    ++busy_;
    // The batches of a file are read at their own offsets, side by side, once its first
    // batch has opened it.
    FileState& f = *files_[t.file];
    if (t.index > 0 && !f.open_done) {
      t.waiting_turn = true;
      t.turn.wait(lk, [&] { return stop_ || f.open_done; });
      t.waiting_turn = false;
      if (stop_) break;
    }
    Run(lk, t, packer);
    if (waiting_for_ && WriterMayGo()) done_cv_.notify_one();
  }
}

}  // namespace zk::encrypt
