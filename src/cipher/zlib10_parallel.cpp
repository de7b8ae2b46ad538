// Parallel zlib-10 deflate: blocks are deflated by a pool of worker threads, each worker
// with its own deflate state, and handed to the sink in order on the calling thread.
#include "cipher/zlib10_parallel.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "cipher/adler32.h"
#include "cipher/deflate.h"
#include "platform/cpus.h"
#include "platform/settings.h"

namespace zk::cipher {
namespace {

constexpr std::size_t kDictSize = 32 * 1024;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr unsigned kMaxThreads = 256;

}  // namespace

unsigned Zlib10Threads() {
  const unsigned cores = platform::UsableProcessors();
  const int64_t v = platform::SettingInt("threads", 0);
  if (v < 1) return std::min(cores, kMaxThreads);
  return static_cast<unsigned>(std::min<int64_t>(v, kMaxThreads));
}

namespace {

struct EncodeBlock {
  std::vector<uint8_t> dict, in, out;
  bool last = false, done = false, ok = false;
  uint32_t adler = 1, crc = 0;
  std::size_t length = 0;
};

// Deflates blocks on one thread: level 6, the engine's default, with the engine's own encoder,
// other levels with zlib.
class BlockDeflater {
 public:
  explicit BlockDeflater(int level) : level_(level) {
    if (level == 6) {
      try {
        own_ = std::make_unique<DeflateEncoder>();
      } catch (const std::bad_alloc&) {
        // Left empty: every block then fails.
      }
    } else {
      zReady_ = deflateInit2(&z_, level, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
  }
  ~BlockDeflater() {
    if (zReady_) deflateEnd(&z_);
  }
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Deflates a block and takes its checksums; the input is released afterwards.
  void Compress(EncodeBlock& b) {
    b.length = b.in.size();
    b.adler = Adler32(1, b.in.data(), b.in.size());
    b.crc = static_cast<uint32_t>(crc32(0L, b.in.data(), static_cast<uInt>(b.in.size())));
    b.ok = level_ == 6 ? OwnDeflate(b) : ZlibDeflate(b);
    std::vector<uint8_t>().swap(b.in);
    std::vector<uint8_t>().swap(b.dict);
  }

 private:
  bool OwnDeflate(EncodeBlock& b) {
    if (!own_) return false;
    try {
      b.out.clear();
      b.out.reserve(b.in.size() / 2 + 64);
      own_->Encode(b.dict.data(), b.dict.size(), b.in.data(), b.in.size(), b.last, b.out);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  bool ZlibDeflate(EncodeBlock& b) {
    if (!zReady_ || deflateReset(&z_) != Z_OK) return false;
    if (!b.dict.empty() && deflateSetDictionary(&z_, b.dict.data(), static_cast<uInt>(b.dict.size())) != Z_OK)
      return false;
    // Room for the worst case plus the sync flush marker; grown should zlib need more.
    std::vector<uint8_t>& out = b.out;
    out.resize(deflateBound(&z_, static_cast<uLong>(b.in.size())) + 16);
    z_.next_in = b.in.data();
    z_.avail_in = static_cast<uInt>(b.in.size());
    std::size_t made = 0;
    for (;;) {
      z_.next_out = out.data() + made;
      z_.avail_out = static_cast<uInt>(out.size() - made);
      const int rc = deflate(&z_, b.last ? Z_FINISH : Z_SYNC_FLUSH);
      made = out.size() - z_.avail_out;
      if (rc == Z_STREAM_ERROR) return false;
      if (b.last ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0)) break;
      out.resize(out.size() + 4096);
    }
    out.resize(made);
    if (out.capacity() > 2 * made) out.shrink_to_fit();
    return true;
  }

  int level_;
  z_stream z_{};
  bool zReady_ = false;
  std::unique_ptr<DeflateEncoder> own_;
};

}  // namespace

struct Zlib10ParallelEncoder::Block : EncodeBlock {};

struct Zlib10ParallelEncoder::Pool {
  std::mutex mu;
  std::condition_variable work, done;
  std::deque<Block*> queue;                   // waiting for a worker
  std::deque<std::unique_ptr<Block>> blocks;  // taken, not yet delivered, in order
  std::vector<std::thread> workers;
  bool stop = false;
  std::vector<uint8_t> current, dict;             // the block being filled; the tail of the one before
  std::unique_ptr<BlockDeflater> inlineDeflater;  // for blocks deflated on the calling thread
  uint64_t taken = 0, delivered = 0;

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    work.notify_all();
    for (auto& t : workers) t.join();
  }
};

Zlib10ParallelEncoder::Zlib10ParallelEncoder(int level, unsigned threads, uint64_t maxLagBytes)
    : pool_(new (std::nothrow) Pool),
      level_(level),
      threads_(std::min(threads, kMaxThreads)),
      block_(kZlib10BlockSize) {
  while (block_ > kZlib10MinBlockSize && block_ > maxLagBytes / 2) block_ /= 2;
  lag_ = static_cast<std::size_t>(std::clamp<uint64_t>(maxLagBytes / block_, 2, kZlib10MaxLagBlocks + 1) - 1);
  if (!pool_) ok_ = false;
}

Zlib10ParallelEncoder::~Zlib10ParallelEncoder() = default;

bool Zlib10ParallelEncoder::Submit(bool last, const ByteSink& sink) {
  Pool& p = *pool_;
  auto block = std::make_unique<Block>();
  Block* b = block.get();
  b->last = last;
  b->dict.swap(p.dict);
  b->in.swap(p.current);
  if (!last) {
    const std::size_t tail = std::min(kDictSize, b->in.size());
    p.dict.assign(b->in.end() - static_cast<std::ptrdiff_t>(tail), b->in.end());
  }
  // A stream of one block, or a single thread, is deflated right here. Workers start as
  // blocks come, one per block up to the thread count, so that short entries start few; when
  // none can be started the blocks are deflated here too.
  // The setting is looked up only for entries of more than one block.
  if (threads_ == 0 && !last) threads_ = Zlib10Threads();
  bool inlineBlock = threads_ == 1 || (last && p.workers.empty());
  if (!inlineBlock && p.workers.size() < threads_) {
    try {
      p.workers.emplace_back([&p, level = level_] {
        std::unique_ptr<BlockDeflater> deflater(new (std::nothrow) BlockDeflater(level));
        std::unique_lock<std::mutex> lk(p.mu);
        for (;;) {
          p.work.wait(lk, [&] { return p.stop || !p.queue.empty(); });
          if (p.stop) break;
          Block* job = p.queue.front();
          p.queue.pop_front();
          lk.unlock();
          if (deflater)
            deflater->Compress(*job);
          else
            job->ok = false;
          lk.lock();
          job->done = true;
          p.done.notify_all();
        }
      });
    } catch (const std::exception&) {
      inlineBlock = p.workers.empty();
    }
  }
  if (inlineBlock) {
    if (!p.inlineDeflater) p.inlineDeflater.reset(new (std::nothrow) BlockDeflater(level_));
    if (p.inlineDeflater)
      p.inlineDeflater->Compress(*b);
    else
      b->ok = false;
    b->done = true;
    p.blocks.push_back(std::move(block));
  } else {
    std::unique_lock<std::mutex> lock(p.mu);
    // Blocks not yet started hold their input: no more than two per thread wait.
    p.done.wait(lock, [&] { return p.queue.size() < 2 * threads_; });
    p.queue.push_back(b);
    p.blocks.push_back(std::move(block));
    lock.unlock();
    p.work.notify_one();
  }
  ++p.taken;
  while (p.taken - p.delivered > lag_)
    if (!Deliver(sink)) return false;
  return true;
}

bool Zlib10ParallelEncoder::Deliver(const ByteSink& sink) {
  Pool& p = *pool_;
  std::unique_ptr<Block> b;
  {
    std::unique_lock<std::mutex> lock(p.mu);
    Block* front = p.blocks.front().get();
    p.done.wait(lock, [&] { return front->done; });
    b = std::move(p.blocks.front());
    p.blocks.pop_front();
  }
  ++p.delivered;
  if (!b->ok) return ok_ = false;
  if (!headerDone_) {
    const uint8_t header[2] = {kZlib10Cmf, Zlib10Flg(level_)};
    if (!sink(header, 2)) return ok_ = false;
    headerDone_ = true;
  }
  adler_ = static_cast<uint32_t>(adler32_combine(adler_, b->adler, static_cast<z_off_t>(b->length)));
  crc_ = static_cast<uint32_t>(crc32_combine(crc_, b->crc, static_cast<z_off_t>(b->length)));
  if (!b->out.empty() && !sink(b->out.data(), b->out.size())) return ok_ = false;
  return true;
}

bool Zlib10ParallelEncoder::Write(const uint8_t* data, std::size_t n, const ByteSink& sink) {
  if (!ok_ || finished_) return false;
  Pool& p = *pool_;
  totalIn_ += n;
  while (n > 0) {
    // A full block goes out only once more input shows it is not the last one.
    if (p.current.size() == block_ && !Submit(false, sink)) return false;
    if (p.current.capacity() < block_) p.current.reserve(block_);
    const std::size_t take = std::min(n, block_ - p.current.size());
    p.current.insert(p.current.end(), data, data + take);
    data += take;
    n -= take;
  }
  return true;
}

bool Zlib10ParallelEncoder::Finish(const ByteSink& sink) {
  if (!ok_ || finished_) return false;
  finished_ = true;
  if (!Submit(true, sink)) return false;
  while (!pool_->blocks.empty())
    if (!Deliver(sink)) return false;
  const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                              static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
  if (!sink(trailer, 4)) return ok_ = false;
  return true;
}

}  // namespace zk::cipher
