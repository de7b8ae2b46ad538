#include "decrypt/stream_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "cipher/adler32.h"
#include "cipher/inflate.h"
#include "cipher/zlib10.h"
#include "decrypt/restored_file.h"
#include "format/path_helpers.h"
#include "format/restored_files.h"
#include "platform/secure_memory.h"
#include "progress/progress.h"
#include "wipe/delete_folders.h"

namespace zk::decrypt {

using format::Load32;

// The trailer after an entry's stream: CRC-32 and length, both 32-bit.
inline constexpr std::size_t kStreamTrailerSize = 8;
// Cipher bytes that may follow a full piece in the last volume: the count byte of the
// padded framing (at most 15 filler-bearing bytes) before the trailer.
inline constexpr std::size_t kMaxSpill = 15 + kStreamTrailerSize;

namespace {

// Raw deflate, fed from the decrypted pieces.
class RawInflater {
 public:
  enum class Step { kMore, kEnd, kBad };

  bool Reset() {
    if (!inflater_.ok()) return false;
    inflater_.Reset();
    return true;
  }
  // Inflates from in into out; *used and *made receive the bytes taken and given. kMore when
  // it stopped for want of input or room, kEnd at the end of the final block (the bytes after
  // it are not taken). A call with both input and room that moves nothing is damage.
  Step Run(const uint8_t* in, std::size_t in_len, uint8_t* out, std::size_t out_len, std::size_t* used,
           std::size_t* made) {
    inflater_.next_in = in;
    inflater_.avail_in = in_len;
    inflater_.next_out = out;
    inflater_.avail_out = out_len;
    cipher::Inflater::Result r = inflater_.Run();
    *used = in_len - inflater_.avail_in;
    *made = out_len - inflater_.avail_out;
    if (r == cipher::Inflater::Result::kDone) return Step::kEnd;
    if (r == cipher::Inflater::Result::kNeedMore && (*used || *made)) return Step::kMore;
    return Step::kBad;
  }

 private:
  cipher::Inflater inflater_;
};

bool HeaderShowsKey(const uint8_t* header, std::size_t have) {
  return have == 2 && header[0] == cipher::kZlib10Cmf && header[1] == cipher::kZlib10FlgLevel6;
}

uint32_t LoadBig32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Moves to the entry's next volume when its payload in the open one is used up.
int32_t NextPayloadVolume(VolumeSet& set, PayloadCursor& cursor) {
  while (cursor.left == 0) {
    // The entry's payload ends here: a damaged container unless it continues.
    if (!cursor.continues) return Damaged(set, {}, "an entry's data ends before its stream does");
    if (!set.MoreVolumes()) return Damaged(set, {}, "an entry goes on after the set's last volume");
    format::SegmentHeader seg;
    if (int32_t rc = set.Next(&seg, cursor.continues)) return rc;
    cursor.left = seg.payload;
    cursor.continues = seg.continues;
  }
  return kOk;
}

// A decrypted piece of an entry's stream.
struct PlainPiece {
  std::size_t len = 0;
  bool final = false;  // the entry's last piece; the trailer came with it
  uint8_t trailer[kStreamTrailerSize] = {};
};

// Reads the entry's next piece from the open volume (cursor.left > 0) and decrypts it into
// plain (kInputBufferSize bytes); scratch takes the piece when the set does not read ahead.
int32_t ReadPiece(const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor, DecryptContext& ctx,
                  uint8_t* scratch, uint8_t* plain, PlainPiece* piece) {
  std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(cursor.left, format::kPieceSize));
  if (!cursor.continues) {
    // In the entry's last volume a short rest (count byte and trailer) goes with this piece.
    uint64_t rest = cursor.left - n;
    if (rest > 0 && rest <= kMaxSpill) n += static_cast<std::size_t>(rest);
  }
  const uint8_t* raw = nullptr;
  if (!set.ReadInPlace(n, scratch, &raw)) return Damaged(set, {}, "the volume ends inside an entry's data");
  cursor.left -= n;
  ctx.bytes_since_step += static_cast<uint32_t>(n);
  std::size_t cipher_len = n;
  piece->final = false;
  if (!cursor.continues && cursor.left == 0) {
    if (n < kStreamTrailerSize) return kWrongPassword;
    cipher_len -= kStreamTrailerSize;
    std::memcpy(piece->trailer, raw + cipher_len, kStreamTrailerSize);
    piece->final = true;
  }
  std::size_t m = cipher_len;
  // The count byte is stored in the clear: one above 15 is damage whatever the password.
  if (cipher_len % 16 && raw[cipher_len - 1] > 15) {
    Damaged(set, {}, "a piece has a bad count byte");
    return kWrongPassword;
  }
  if (m && !keys.Decrypt(raw, plain, &m)) return kWrongPassword;
  if (!keys.FillerIsZero(plain, m, cipher_len)) return kWrongPassword;
  piece->len = m;
  return kOk;
}

int32_t FailedEntry(int64_t rc, bool key_shown, const VolumeSet& set, const EntryHead& e,
                    const DecryptContext& ctx) {
  if (rc == kWrongPassword && (key_shown || ctx.key_shown))
    Damaged(set, e.name, "an entry's data does not decode, though the password is right");
  return NameDamagedEntry(e, static_cast<int32_t>(rc));
}

}  // namespace

struct StreamDecoder::State {
  RawInflater inflater;
  std::vector<uint8_t> raw =
      std::vector<uint8_t>(kInputBufferSize);  // a piece, when the set does not read ahead
  std::vector<uint8_t> plain = std::vector<uint8_t>(kInputBufferSize);
  std::size_t pos = 0, len = 0;  // unread plaintext in `plain`
  uint8_t header[2] = {};
  std::size_t header_have = 0;
  bool stream_end = false;
  uint8_t adler_bytes[4] = {};
  std::size_t adler_have = 0;
  bool final_seen = false;  // the piece holding the trailer was read
  uint8_t trailer[kStreamTrailerSize] = {};
  uint32_t crc = 0, adler = 1;
  uint64_t count = 0;
  bool done = false, failed = false;
};

StreamDecoder::StreamDecoder() : s_(std::make_unique<State>()) {}

StreamDecoder::~StreamDecoder() { platform::SecureZero(s_->plain.data(), s_->plain.size()); }

bool StreamDecoder::Reset() {
  State& s = *s_;
  if (!s.inflater.Reset()) return false;
  s.pos = s.len = 0;
  s.header_have = s.adler_have = 0;
  s.stream_end = s.final_seen = s.done = s.failed = false;
  s.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  s.adler = 1;
  s.count = 0;
  return true;
}

int32_t StreamDecoder::FetchPiece(const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor,
                                  DecryptContext& ctx) {
  State& s = *s_;
  if (int32_t rc = NextPayloadVolume(set, cursor)) return rc;
  PlainPiece piece;
  if (int32_t rc = ReadPiece(keys, set, cursor, ctx, s.raw.data(), s.plain.data(), &piece)) return rc;
  if (piece.final) {
    std::memcpy(s.trailer, piece.trailer, kStreamTrailerSize);
    s.final_seen = true;
  }
  s.pos = 0;
  s.len = piece.len;
  return kOk;
}

bool StreamDecoder::KeyShown() const { return HeaderShowsKey(s_->header, s_->header_have); }

uint64_t StreamDecoder::Produced() const { return s_->count; }

int32_t StreamFailure(int64_t rc, const StreamDecoder& decoder, const VolumeSet& set, const EntryHead& e,
                      DecryptContext& ctx) {
  return FailedEntry(rc, decoder.KeyShown(), set, e, ctx);
}

bool LaterEntryShowsKey(VolumeSet& set, const EntryKeys& keys, uint8_t version, bool stream,
                        PayloadCursor rest) {
  const format::FailureRecord saved = format::LastFailure();
  format::ClearFailure();
  bool shown = false;
  if (SkipPayload(set, rest.left, rest.continues) == kOk) {
    for (;;) {
      EntryHead e;
      if (ReadEntryHead(set, version, e) != 1) break;
      if (e.record.size == 0) continue;
      if (stream) {
        StreamDecoder decoder;
        DecryptContext scratch;
        std::vector<uint8_t> out(kRoundSize);
        PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
        shown = decoder.Reset() &&
                (decoder.Read(keys, set, cursor, out.data(), scratch) >= 0 || decoder.KeyShown());
        platform::SecureZero(out.data(), out.size());
      } else {
        std::vector<uint8_t> head;
        shown = DecodeHeadChunk(set, keys, head, nullptr) == kOk;
        platform::SecureZero(head.data(), head.size());
      }
      break;
    }
  }
  format::LastFailure() = saved;
  return shown;
}

bool StreamDecoder::Verify() {
  State& s = *s_;
  if (s.pos != s.len) return false;  // bytes after the stream's end
  return LoadBig32(s.adler_bytes) == s.adler && Load32(s.trailer) == s.crc &&
         Load32(s.trailer + 4) == static_cast<uint32_t>(s.count);
}

int64_t StreamDecoder::Read(const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor, uint8_t* out,
                            DecryptContext& ctx) {
  State& s = *s_;
  if (s.failed) return kWrongPassword;
  if (s.done) return 0;
  std::size_t produced = 0;
  auto fail = [&](int32_t rc) -> int64_t {
    s.failed = true;
    return rc;
  };
  while (produced < kRoundSize && !(s.stream_end && s.adler_have == 4)) {
    if (s.pos == s.len) {
      if (s.final_seen) return fail(kWrongPassword);  // the data ends inside the stream
      if (int32_t rc = FetchPiece(keys, set, cursor, ctx)) return fail(rc);
      continue;
    }
    if (s.header_have < 2) {
      s.header[s.header_have++] = s.plain[s.pos++];
      if (s.header_have == 2 && !cipher::Zlib10HeaderValid(s.header[0], s.header[1]))
        return fail(kWrongPassword);
      continue;
    }
    if (s.stream_end) {
      s.adler_bytes[s.adler_have++] = s.plain[s.pos++];
      continue;
    }
    std::size_t used = 0, made = 0;
    RawInflater::Step step = s.inflater.Run(s.plain.data() + s.pos, s.len - s.pos, out + produced,
                                            kRoundSize - produced, &used, &made);
    s.pos += used;
    if (step == RawInflater::Step::kEnd) {
      s.stream_end = true;
    } else if (step == RawInflater::Step::kBad) {
      return fail(kWrongPassword);
    }
    s.crc = static_cast<uint32_t>(crc32(s.crc, out + produced, static_cast<uInt>(made)));
    s.adler = cipher::Adler32(s.adler, out + produced, made);
    s.count += made;
    produced += made;
  }
  if (s.stream_end && s.adler_have == 4) {
    // The trailer may sit alone at the start of a later piece.
    if (!s.final_seen && s.pos == s.len) {
      if (int32_t rc = FetchPiece(keys, set, cursor, ctx)) return fail(rc);
    }
    if (!s.final_seen || !Verify()) return fail(kWrongPassword);
    s.done = true;
  }
  return static_cast<int64_t>(produced);
}

uint64_t& StreamPipelineMinSize() {
  static uint64_t size = uint64_t{4} << 20;
  return size;
}

namespace {

// Decrypted pieces between the reader and the inflater, and output blocks between the
// inflater and the writer: the memory of a pipelined entry is fixed by these.
constexpr std::size_t kPipePieces = 8;
constexpr std::size_t kPipeBlocks = 6;
constexpr std::size_t kBlockSize = kWriteBatchSize;
static_assert(kBlockSize % kRoundSize == 0);
// A stage that waited for free buffers is woken when this many are free again, so that the
// stages do not take turns buffer by buffer.
constexpr std::size_t kWakeFree = kPipePieces / 2;
constexpr std::size_t kWakeBlocks = kPipeBlocks / 2;

// One large entry restored on three threads. The caller's thread reads and decrypts the
// pieces (so volume changes, messages, progress and questions stay on it) and hands them to
// the inflating thread; that one fills output blocks for the checking thread, which keeps the
// CRC-32, Adler-32 and count and writes the blocks once the caller has opened the file.
//
// The result is the one the single-threaded decoder gives. Its rounds of kRoundSize bytes
// show here as: the first round's end is signalled (the caller asks before overwriting only
// then), and a failure keeps only the output of the whole rounds before it. The reader runs
// ahead, so the failures it meets are held back until the inflater has used every piece
// before them (the caller keeps their failure record aside until then), and it moves to the
// next volume only when the inflater has asked for more.
class EntryPipeline {
 public:
  // How the inflating stage ended.
  enum class End { kRunning, kDone, kBad, kStarved, kStopped };

  EntryPipeline() {
    for (auto& p : pieces_) p.data.resize(kInputBufferSize);
    for (auto& b : blocks_) b.data.resize(kBlockSize);
  }
  ~EntryPipeline() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = stop_ = true;
      inflate_cv_.notify_all();
      check_cv_.notify_all();
    }
    if (inflating_.joinable()) inflating_.join();
    if (checking_.joinable()) checking_.join();
    for (auto& p : pieces_) platform::SecureZero(p.data.data(), p.data.size());
    for (auto& b : blocks_) platform::SecureZero(b.data.data(), b.data.size());
  }
  EntryPipeline(const EntryPipeline&) = delete;
  EntryPipeline& operator=(const EntryPipeline&) = delete;

  // Sets the two stages going for an entry, on threads started for the first entry and kept
  // for the rest; false (nothing running) when they cannot be started.
  bool Start() {
    if (!inflater_.Reset() || !StartThreads()) return false;
    std::lock_guard<std::mutex> lock(m_);
    free_pieces_.clear();
    filled_.clear();
    free_blocks_.clear();
    full_.clear();
    for (std::size_t i = 0; i < kPipePieces; ++i) free_pieces_.push_back(i);
    for (std::size_t i = 0; i < kPipeBlocks; ++i) free_blocks_.push_back(i);
    reader_ended_ = stop_ = starved_ = first_round_ = output_ready_ = false;
    end_ = End::kRunning;
    checked_ = Checked::kPending;
    writer_exited_ = false;
    write_error_.reset();
    output_ = nullptr;
    header_have_ = 0;
    count_ = 0;
    busy_ = 2;
    ++entry_;
    inflate_cv_.notify_all();
    check_cv_.notify_all();
    return true;
  }

  // Asks every stage to end and waits for them.
  void Stop() {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    inflate_cv_.notify_all();
    check_cv_.notify_all();
  }
  // Waits until both stages have ended the entry.
  void Join() {
    std::unique_lock<std::mutex> lock(m_);
    caller_cv_.wait(lock, [this] { return busy_ == 0; });
  }

  // What the caller waits for; see Wait.
  struct View {
    bool first_round;    // the output reached a round's end, or the whole entry checked right
    bool ended;          // the inflater ended without success, or the checks failed
    bool starved;        // the inflater has used every piece and waits for more
    bool free_piece;     // a piece buffer is free
    bool writer_exited;  // nothing more will be written
  };
  // Blocks until `wake` holds for the state (or the pipeline ends), then returns it.
  template <class Wake>
  View Wait(Wake wake) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      View v = ViewLocked();
      if (wake(v) || v.writer_exited) return v;
      caller_cv_.wait(lock);
    }
  }

  // The next free piece buffer; call when Wait showed one.
  std::size_t TakeFreePiece() {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t i = free_pieces_.front();
    free_pieces_.pop_front();
    return i;
  }
  uint8_t* PieceData(std::size_t i) { return pieces_[i].data.data(); }
  // Where the reader takes a piece when the set does not read ahead.
  uint8_t* Scratch() { return raw_.data(); }
  PlainPiece& PieceInfo(std::size_t i) { return pieces_[i].info; }
  // Hands a filled piece to the inflater.
  void Push(std::size_t i) {
    std::lock_guard<std::mutex> lock(m_);
    filled_.push_back(i);
    starved_ = false;
    inflate_cv_.notify_one();
  }
  // Gives back a piece that was not filled, and says no more pieces come.
  void EndInput(std::optional<std::size_t> unused) {
    std::lock_guard<std::mutex> lock(m_);
    if (unused) free_pieces_.push_back(*unused);
    reader_ended_ = true;
    inflate_cv_.notify_one();
  }
  // The file is open: the writer may write.
  void OutputReady(BatchedOutput* output) {
    std::lock_guard<std::mutex> lock(m_);
    output_ = output;
    output_ready_ = true;
    check_cv_.notify_one();
  }

  // After Join: how it went.
  End InflateEnd() const { return end_; }
  bool CheckedRight() const { return checked_ == Checked::kRight; }
  const std::optional<platform::OsError>& WriteError() const { return write_error_; }
  bool KeyShown() const { return HeaderShowsKey(header_, header_have_); }
  uint64_t Produced() const { return count_; }

 private:
  enum class Checked { kPending, kRight, kWrong };
  struct Piece {
    std::vector<uint8_t> data;
    PlainPiece info;
  };
  struct Block {
    std::vector<uint8_t> data;
    std::size_t len = 0;
    bool last = false;  // the stream's end is in it; the entry's checks follow it
  };

  bool StartThreads() {
    if (inflating_.joinable() && checking_.joinable()) return true;
    try {
      if (!inflating_.joinable())
        inflating_ = std::thread([this] { Serve(inflate_cv_, &EntryPipeline::InflateStage); });
      if (!checking_.joinable())
        checking_ = std::thread([this] { Serve(check_cv_, &EntryPipeline::CheckStage); });
    } catch (...) {
      return false;  // a thread already started waits for an entry that never comes
    }
    return true;
  }
  // A thread's life: each entry's stage, until the pipeline goes.
  void Serve(std::condition_variable& cv, void (EntryPipeline::*stage)()) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_);
        cv.wait(lock, [&] { return quit_ || entry_ != seen; });
        if (quit_) return;
        seen = entry_;
      }
      (this->*stage)();
      std::lock_guard<std::mutex> lock(m_);
      --busy_;
      caller_cv_.notify_all();
    }
  }

  View ViewLocked() const {
    return View{first_round_, (end_ != End::kRunning && end_ != End::kDone) || checked_ == Checked::kWrong,
                starved_, !free_pieces_.empty(), writer_exited_};
  }

  // The inflating thread: the stream's header, its deflate data and its Adler-32, then the
  // end of the entry's pieces.
  void InflateStage() {
    std::optional<std::size_t> piece, block;
    std::size_t pos = 0, len = 0, fill = 0;
    uint64_t total = 0;
    bool stream_end = false, final_seen = false;
    uint8_t adler_bytes[4] = {};
    std::size_t adler_have = 0;
    auto finish = [&](End how) {
      std::lock_guard<std::mutex> lock(m_);
      if (piece) free_pieces_.push_back(*piece);
      if (block) {
        if (how == End::kDone) {
          blocks_[*block].len = fill;
          blocks_[*block].last = true;
          std::memcpy(stored_adler_, adler_bytes, 4);
          full_.push_back(*block);
        } else {
          // Only the whole rounds before the failure are written, as the rounds of the
          // single-threaded decoder would have been.
          uint64_t start = total - fill;
          blocks_[*block].len = static_cast<std::size_t>(total / kRoundSize * kRoundSize - start);
          blocks_[*block].last = false;
          full_.push_back(*block);
        }
      }
      end_ = how;
      check_cv_.notify_one();
      caller_cv_.notify_one();
    };
    // The next piece, waiting for it; kRunning when there is one.
    auto next_piece = [&]() -> End {
      std::unique_lock<std::mutex> lock(m_);
      if (piece) {
        free_pieces_.push_back(*piece);
        piece.reset();
        // The reader waits only when no piece is free; it is woken for several at once.
        if (free_pieces_.size() == kWakeFree) caller_cv_.notify_one();
      }
      while (filled_.empty() && !stop_ && !reader_ended_) {
        if (!starved_) {
          starved_ = true;
          caller_cv_.notify_one();
        }
        inflate_cv_.wait(lock);
      }
      starved_ = false;
      if (stop_) return End::kStopped;
      if (filled_.empty()) return End::kStarved;
      piece = filled_.front();
      filled_.pop_front();
      const PlainPiece& info = pieces_[*piece].info;
      pos = 0;
      len = info.len;
      if (info.final) {
        final_seen = true;
        std::memcpy(trailer_, info.trailer, kStreamTrailerSize);
      }
      return End::kRunning;
    };
    auto next_block = [&]() -> bool {
      std::unique_lock<std::mutex> lock(m_);
      if (block) {
        blocks_[*block].len = fill;
        blocks_[*block].last = false;
        full_.push_back(*block);
        block.reset();
        check_cv_.notify_one();
      }
      while (free_blocks_.empty() && !stop_) inflate_cv_.wait(lock);
      if (stop_) return false;
      block = free_blocks_.front();
      free_blocks_.pop_front();
      fill = 0;
      return true;
    };

    if (!next_block()) return finish(End::kStopped);
    while (!(stream_end && adler_have == 4)) {
      if (pos == len) {
        if (final_seen) return finish(End::kBad);  // the data ends inside the stream
        if (End e = next_piece(); e != End::kRunning) return finish(e);
        continue;
      }
      const uint8_t* in = pieces_[*piece].data.data();
      if (header_have_ < 2) {
        header_[header_have_++] = in[pos++];
        if (header_have_ == 2 && !cipher::Zlib10HeaderValid(header_[0], header_[1])) return finish(End::kBad);
        continue;
      }
      if (stream_end) {
        adler_bytes[adler_have++] = in[pos++];
        continue;
      }
      if (fill == kBlockSize && !next_block()) return finish(End::kStopped);
      // Up to the first round's end, no further: the caller acts on it.
      std::size_t room = kBlockSize - fill;
      if (total < kRoundSize)
        room = std::min<std::size_t>(room, kRoundSize - static_cast<std::size_t>(total));
      std::size_t used = 0, made = 0;
      RawInflater::Step step =
          inflater_.Run(in + pos, len - pos, blocks_[*block].data.data() + fill, room, &used, &made);
      pos += used;
      fill += made;
      bool first = total < kRoundSize && total + made >= kRoundSize;
      total += made;
      if (first) {
        std::lock_guard<std::mutex> lock(m_);
        first_round_ = true;
        caller_cv_.notify_one();
      }
      if (step == RawInflater::Step::kEnd) stream_end = true;
      if (step == RawInflater::Step::kBad) return finish(End::kBad);
    }
    // The trailer may sit alone at the start of a later piece.
    if (!final_seen && pos == len) {
      if (End e = next_piece(); e != End::kRunning) return finish(e);
    }
    // Bytes after the stream's end, or more pieces after it, are damage.
    if (!final_seen || pos != len) return finish(End::kBad);
    finish(End::kDone);
  }

  // The checking thread: the running checks over each block, then its writing once the
  // file is open; the last block is written only when the entry checks right.
  void CheckStage() {
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0)), adler = 1;
    uint64_t count = 0;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      while (full_.empty() && !stop_ && end_ == End::kRunning) check_cv_.wait(lock);
      if (stop_ || full_.empty()) break;
      std::size_t b = full_.front();
      full_.pop_front();
      Block& block = blocks_[b];
      lock.unlock();
      crc = static_cast<uint32_t>(crc32(crc, block.data.data(), static_cast<uInt>(block.len)));
      adler = cipher::Adler32(adler, block.data.data(), block.len);
      uint64_t start = count;
      count += block.len;
      std::size_t keep = block.len;
      bool last = block.last;
      lock.lock();
      if (last) {
        bool right = LoadBig32(stored_adler_) == adler && Load32(trailer_) == crc &&
                     Load32(trailer_ + 4) == static_cast<uint32_t>(count);
        checked_ = right ? Checked::kRight : Checked::kWrong;
        if (right) {
          first_round_ = true;
        } else {
          keep = static_cast<std::size_t>(count / kRoundSize * kRoundSize - start);
        }
        caller_cv_.notify_one();
      }
      if (keep) {
        while (!output_ready_ && !stop_) check_cv_.wait(lock);
        if (stop_) break;
        lock.unlock();
        platform::Status w = output_->Append(block.data.data(), keep);
        lock.lock();
        if (!w) {
          write_error_ = w.error();
          stop_ = true;
          inflate_cv_.notify_all();
          break;
        }
      }
      free_blocks_.push_back(b);
      if (free_blocks_.size() == kWakeBlocks) inflate_cv_.notify_one();
      if (last) break;
    }
    count_ = count;
    writer_exited_ = true;
    caller_cv_.notify_one();
  }

  RawInflater inflater_;
  std::vector<uint8_t> raw_ = std::vector<uint8_t>(kInputBufferSize);
  std::array<Piece, kPipePieces> pieces_;
  std::array<Block, kPipeBlocks> blocks_;
  std::thread inflating_, checking_;

  std::mutex m_;
  std::condition_variable caller_cv_, inflate_cv_, check_cv_;
  // Under m_:
  std::deque<std::size_t> free_pieces_, filled_, free_blocks_, full_;
  bool reader_ended_ = false, stop_ = false, starved_ = false, first_round_ = false;
  bool output_ready_ = false, writer_exited_ = false;
  bool quit_ = false;
  uint64_t entry_ = 0;  // counts the entries started
  int busy_ = 0;        // stages still working on the entry
  End end_ = End::kRunning;
  Checked checked_ = Checked::kPending;
  std::optional<platform::OsError> write_error_;
  BatchedOutput* output_ = nullptr;
  uint8_t trailer_[kStreamTrailerSize] = {};
  uint8_t stored_adler_[4] = {};
  // The inflater's own, read by the caller after Join:
  uint8_t header_[2] = {};
  std::size_t header_have_ = 0;
  uint64_t count_ = 0;
};

}  // namespace

namespace {

// RestoreOnThreads could not start its threads; the entry is decoded on the caller's.
constexpr int32_t kNoThreads = 1;

// Restores one entry through the pipeline into output (opened here once the first round is
// out and the overwrite question is answered). kOk with the file whole and flushed and
// *produced set; otherwise what ReadStreamEntries returns for the entry, or kNoThreads.
int32_t RestoreOnThreads(EntryPipeline& pipe, const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor,
                         const EntryHead& e, const std::u16string& dest, bool existed,
                         DestinationFolders& folders, std::vector<std::u16string>& created,
                         platform::OutputFile& output, BatchedOutput& batch, DecryptContext& ctx,
                         uint64_t* produced) {
  if (!pipe.Start()) return kNoThreads;
  using View = EntryPipeline::View;
  bool opened = false, reading = true;
  int32_t reader_rc = kOk, stop_rc = kOk;
  // Progress steps earned by the pieces read (one per piece's worth of the container, as the
  // single-threaded decoder steps), taken one per turn once the file is open.
  uint32_t steps = 0;
  // A failure the reader met ahead of the inflater, kept out of the record until the
  // inflater shows it needed the piece.
  std::optional<format::FailureRecord> held;
  auto halt = [&pipe](int32_t rc) {
    pipe.Stop();
    pipe.Join();
    return rc;
  };
  for (;;) {
    const bool at_volume_end = reading && cursor.left == 0;
    View v = pipe.Wait([&](const View& v) {
      if (opened && steps) return true;
      if (!opened && (v.first_round || v.ended)) return true;
      if (!reading) return false;
      return v.ended || (at_volume_end ? v.starved : v.free_piece);
    });
    if (!opened && v.first_round) {
      if (ctx.overwrite_mode != kOverwriteAll && existed) {
        int32_t rc = AskOverwrite(ctx, dest);
        if (rc == kDeclined) ctx.delete_mode = 0;
        if (rc) return halt(rc);
      }
      if (int32_t rc = folders.Start(dest, &output)) return halt(rc);
      pipe.OutputReady(&batch);
      opened = true;
    }
    if (v.writer_exited || (!opened && v.ended)) break;
    if (reading && v.ended) {
      reading = false;
      pipe.EndInput(std::nullopt);
    } else if (at_volume_end && v.starved) {
      // The inflater has used all of this volume: the set moves on as the single-threaded
      // decoder would (the messages of a missing or foreign volume are shown here).
      if (int32_t rc = NextPayloadVolume(set, cursor)) {
        reader_rc = rc;
        reading = false;
        pipe.EndInput(std::nullopt);
      }
    } else if (reading && !at_volume_end && v.free_piece) {
      std::size_t i = pipe.TakeFreePiece();
      format::FailureRecord before = format::LastFailure();
      if (int32_t rc =
              ReadPiece(keys, set, cursor, ctx, pipe.Scratch(), pipe.PieceData(i), &pipe.PieceInfo(i))) {
        held = format::LastFailure();
        format::LastFailure() = before;
        reader_rc = rc;
        reading = false;
        pipe.EndInput(i);
      } else {
        pipe.Push(i);
        if (!cursor.continues && cursor.left == 0) reading = false;  // the entry's last piece
        if (ctx.bytes_since_step >= format::kPieceSize) {
          ++steps;
          ctx.bytes_since_step = 0;
        }
      }
    }
    if (opened && steps) {
      --steps;
      if (!EnsureJobProgress(ctx)) {
        stop_rc = kFailed;
        break;
      }
      progress::SetProgressText(JobProgress(), dest);
      progress::StepProgress(JobProgress());
      if (progress::IsCancelled(JobProgress())) {
        stop_rc = kCancelled;
        break;
      }
    }
  }
  halt(kOk);
  // Every way out with the file open writes what was restored first; a failing write then
  // decides the result, as it came first.
  if (pipe.WriteError()) return WriteFailure(*pipe.WriteError());
  if (opened) {
    if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
  }
  if (stop_rc) return stop_rc;
  if (pipe.InflateEnd() == EntryPipeline::End::kDone && pipe.CheckedRight()) {
    *produced = pipe.Produced();
    return kOk;
  }
  int64_t n = kWrongPassword;
  if (pipe.InflateEnd() == EntryPipeline::End::kStarved) {
    // The inflater wanted the piece the reader failed on.
    n = reader_rc;
    if (held) format::LastFailure() = *held;
  }
  const std::u16string where = set.CurrentPath();
  if (n == kWrongPassword && !DamageNoted() && !pipe.KeyShown() && !ctx.key_shown &&
      LaterEntryShowsKey(set, keys, ctx.version, true, cursor))
    format::NoteFailure(format::FailureKind::kDamaged, where, e.name,
                        "an entry's data does not decode, though a later entry shows the password is right");
  int32_t rc = FailedEntry(n, pipe.KeyShown(), set, e, ctx);
  if (rc == kWrongPassword && !DamageNoted()) wipe::RemoveCreatedFolders(&created);
  return rc;
}

// Restores one entry on the caller's thread alone; the results as RestoreOnThreads.
int32_t RestoreOnCaller(StreamDecoder& decoder, const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor,
                        const EntryHead& e, const std::u16string& dest, bool existed,
                        DestinationFolders& folders, std::vector<std::u16string>& created,
                        platform::OutputFile& output, BatchedOutput& batch, DecryptContext& ctx,
                        uint64_t* produced) {
  if (!decoder.Reset()) return kFailed;
  // Rounds are decoded straight into the write batch. The first one is held back until
  // the overwrite question is answered and the file is open. The file is a temporary
  // beside dest, moved over it once whole; every way out before that leaves dest as it was.
  // Once the file is open every way out writes what was restored; a failing write then
  // decides the result, as it came first.
  auto finish = [&batch](int32_t rc) -> int32_t {
    if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
    return rc;
  };
  bool first = true;
  for (;;) {
    if (auto w = batch.Reserve(kRoundSize); !w) return WriteFailure(w.error());
    int64_t n = decoder.Read(keys, set, cursor, batch.End(), ctx);
    if (n < 0) {
      if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
      const std::u16string where = set.CurrentPath();
      if (n == kWrongPassword && !DamageNoted() && !decoder.KeyShown() && !ctx.key_shown &&
          LaterEntryShowsKey(set, keys, ctx.version, true, cursor))
        format::NoteFailure(
            format::FailureKind::kDamaged, where, e.name,
            "an entry's data does not decode, though a later entry shows the password is right");
      int32_t rc = StreamFailure(n, decoder, set, e, ctx);
      if (rc == kWrongPassword && !DamageNoted()) wipe::RemoveCreatedFolders(&created);
      return rc;
    }
    if (first) {
      first = false;
      if (ctx.overwrite_mode != kOverwriteAll && existed) {
        int32_t rc = AskOverwrite(ctx, dest);
        if (rc == kDeclined) ctx.delete_mode = 0;
        if (rc) return rc;
      }
      if (int32_t rc = folders.Start(dest, &output)) return rc;
    }
    batch.Commit(static_cast<std::size_t>(n));
    if (n < static_cast<int64_t>(kRoundSize)) break;
    if (ctx.bytes_since_step >= format::kPieceSize) {
      if (!EnsureJobProgress(ctx)) return finish(kFailed);
      progress::SetProgressText(JobProgress(), dest);
      progress::StepProgress(JobProgress());
      if (progress::IsCancelled(JobProgress())) return finish(kCancelled);
      ctx.bytes_since_step = 0;
    }
  }
  if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
  *produced = decoder.Produced();
  return kOk;
}

}  // namespace

int32_t ReadStreamEntries(const EntryKeys& keys, VolumeSet& set, const std::u16string& base,
                          DecryptContext& ctx, ZkRestoreInfo* info) {
  StreamDecoder decoder;
  std::unique_ptr<EntryPipeline> pipe;  // made for the first large entry, kept for the rest
  DestinationFolders folders(base);
  std::vector<std::u16string> created;
  uint32_t entries = 0;
  for (;;) {
    EntryHead e;
    int32_t r = ReadEntryHead(set, ctx.version, e);
    if (r == 0) break;
    if (r < 0) return kFailed;
    ++entries;
    std::u16string relative;
    if (!format::CheckRestorableName(e.name) || !EntryRelativePath(e.name, &relative)) return kFailed;
    std::u16string dest = Destination(base, relative);
    ctx.entries_restored = std::min<uint32_t>(ctx.entries_restored + 1, 5);
    if (!folders.Prepare(relative, dest, &created)) {
      wipe::RemoveCreatedFolders(&created);
      return kFailed;
    }
    bool existed = folders.Exists(dest);
    if (e.record.size == 0) {
      // Replaces what is there without a question, as a whole.
      if (int32_t rc = folders.RestoreEmpty(dest, e.record)) return rc;
      continue;
    }
    ctx.restored_path = dest;
    PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
    if (cursor.left == 0 && !cursor.continues) return Damaged(set, e.name, "an entry with data holds none");
    platform::OutputFile output;
    BatchedOutput batch(output.file(), ctx.write_batch);
    uint64_t produced = 0;
    int32_t threaded = kNoThreads;
    if (e.record.size >= StreamPipelineMinSize()) {
      if (!pipe) pipe = std::make_unique<EntryPipeline>();
      threaded = RestoreOnThreads(*pipe, keys, set, cursor, e, dest, existed, folders, created, output, batch,
                                  ctx, &produced);
      if (threaded != kOk && threaded != kNoThreads) return threaded;
    }
    if (threaded == kNoThreads) {
      if (int32_t rc = RestoreOnCaller(decoder, keys, set, cursor, e, dest, existed, folders, created, output,
                                       batch, ctx, &produced))
        return rc;
    }
    ctx.key_shown = true;
    // The trailer holds the size modulo 2^32 only; the record holds all of it. A file that
    // differs is dropped with its temporary, never moved over dest.
    if (produced != e.record.size)
      return Damaged(set, e.name,
                     std::to_string(produced) + " bytes restored of the " + std::to_string(e.record.size) +
                         " the entry declares");
    if (int32_t rc = FinishRestoredFile(output, e.record)) return rc;
  }
  if (int32_t rc = CheckEntryCount(set, entries)) return rc;
  if (info && ctx.disguised && Load32(info->bytes + kRestoreExtractFlag) != 0 &&
      ExtractDisguiseImage(set, ctx) != kOk)
    return kFailed;
  return kOk;
}

}  // namespace zk::decrypt
