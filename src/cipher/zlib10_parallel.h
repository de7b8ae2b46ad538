// A zlib-10 stream deflated on several threads. The input is cut into blocks of equal size; each block is
// deflated on its own, primed with the 32 KiB of input before it as dictionary, and ended on a byte boundary
// with a sync flush (the last one with the final block), so the pieces concatenate into one deflate stream.
// The Adler-32 values of the blocks are combined in order. Block cuts depend only on the input, so the output
// bytes are the same at any thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cipher/zlib10.h"

namespace zk::cipher {

// The largest and the smallest block, and the most blocks whose output may be held back
// (it bounds the held output and the parallelism).
inline constexpr std::size_t kZlib10BlockSize = 128 * 1024;
inline constexpr std::size_t kZlib10MinBlockSize = 4 * 1024;
inline constexpr std::size_t kZlib10MaxLagBlocks = 64;

// The engine's thread count for compression: the setting "threads" (ZARK_THREADS), a whole
// number from 1; unset or anything else gives the processors this process may use. At most 256.
unsigned Zlib10Threads();

// Same calling pattern as Zlib10Encoder. The sink runs on the calling thread only, and the
// output of block k reaches it exactly when block k + lag is taken (or at Finish), whatever
// the thread count: callers that decide things on the bytes written so far (volume splits)
// decide the same at every thread count. maxLagBytes bounds the input not yet handed out as
// output (the block being filled and the lag behind it). It chooses the block size (a power of
// two from kZlib10MinBlockSize to kZlib10BlockSize, at most half of it) and the lag (1 to
// kZlib10MaxLagBlocks blocks), which caps how many blocks are in work: a small bound keeps
// the delay short at the cost of parallelism. The output depends on the input, the level and
// maxLagBytes, never on the threads.
class Zlib10ParallelEncoder {
 public:
  explicit Zlib10ParallelEncoder(int level = 6, unsigned threads = 0,
                                 uint64_t maxLagBytes = (kZlib10MaxLagBlocks + 1) * kZlib10BlockSize);
  ~Zlib10ParallelEncoder();
  Zlib10ParallelEncoder(const Zlib10ParallelEncoder&) = delete;
  Zlib10ParallelEncoder& operator=(const Zlib10ParallelEncoder&) = delete;

  // False when a block failed to deflate, the sink refused bytes or the stream is finished.
  bool Write(const uint8_t* data, std::size_t n, const ByteSink& sink);
  // Ends the deflate data and writes the Adler-32 trailer.
  bool Finish(const ByteSink& sink);
  uint64_t TotalIn() const { return totalIn_; }
  // CRC-32 (zlib's) of the input delivered so far; complete after Finish.
  uint32_t Crc32() const { return crc_; }
  // Threads this encoder may use (0 given: the setting, looked up once the stream has a second
  // block); workers start only for streams of more than one block.
  unsigned threads() const { return threads_ ? threads_ : Zlib10Threads(); }
  std::size_t blockSize() const { return block_; }
  std::size_t lagBlocks() const { return lag_; }

 private:
  struct Pool;
  struct Block;
  bool Submit(bool last, const ByteSink& sink);
  bool Deliver(const ByteSink& sink);

  std::unique_ptr<Pool> pool_;
  int level_;
  unsigned threads_;
  std::size_t block_, lag_;
  bool ok_ = true, headerDone_ = false, finished_ = false;
  uint32_t adler_ = 1, crc_ = 0;
  uint64_t totalIn_ = 0;
};

}  // namespace zk::cipher
