// The ".pt$" archive coder: LZ77 matching over a 32 KiB history with deflate's symbol
// alphabets and canonical Huffman codes, framed in blocks of its own (one type bit per block,
// no last-block bit, no stored blocks). The stream has no end marker: the decoder stops at the
// first block boundary where the entry's recorded size has been produced.
//
// The coder is pure code: it reads and writes through the callbacks below and polls the host
// progress window through `ArchiveProgress`, so the archive decides where bytes come from and go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zk::protect {

namespace coder {
struct LzItem;
std::vector<LzItem> MatchItems(std::span<const uint8_t> input);  // archive_lz.h
}  // namespace coder

// Error codes of the coder; they are the archive object's codes (0 success).
enum ArchiveCoderError : int {
  kArchiveOk = 0,
  kArchiveNoWindow = 1,     // the window buffer cannot be allocated
  kArchiveNoTables = 2,     // the hash, code or input/output buffers cannot be allocated
  kArchiveWriteFailed = 8,  // writing compressed or restored data failed
  kArchiveReadFailed = 9,   // the source or the compressed data ended early or could not be read
  kArchiveBadData = 10,     // the compressed data is not a valid stream for the recorded size
  kArchiveCancelled = 14,   // the user cancelled in the host progress window
};

// Reads up to `capacity` bytes into `buffer`; returns the count read, 0 at the end of the
// data, or a negative value on a read error. Short reads are fine.
using ArchiveReadFn = std::function<int64_t(uint8_t* buffer, std::size_t capacity)>;

// Writes all `size` bytes; returns false on failure.
using ArchiveWriteFn = std::function<bool(const uint8_t* data, std::size_t size)>;

// The coder's link to the host progress window. Both hooks are optional.
//  - `cancel_requested` is polled once per coded symbol (the window's CheckStatus); a true
//    answer ends the call with kArchiveCancelled. On one thread the poll comes before each
//    symbol; with workers the calling thread polls for a segment's symbols when the segment is
//    written. Both hooks run on the calling thread only.
//  - `step` advances the bar by one step (the window's ShowPos): the encoder calls it each time
//    the count of coded input bytes passes a multiple of kArchiveProgressStep, so an entry of
//    n bytes gives exactly n / kArchiveProgressStep steps. The decoder does not step.
struct ArchiveProgress {
  std::function<bool()> cancel_requested;
  std::function<void()> step;
};

// The largest entry the encoder takes (the archive's own limit).
inline constexpr uint64_t kArchiveMaxEntrySize = 0x7FFFFFFF;

// Input bytes per progress step.
inline constexpr uint64_t kArchiveProgressStep = 40960;

// The encoder codes an entry in segments of this many bytes, each ending with a block of its
// own; a segment's matches reach back into the 32 KiB before it but never past its end.
inline constexpr uint64_t kArchiveSegmentSize = 256 * 1024;

// Compresses entries. An entry of more than one segment is coded on up to `threads` threads
// (0: the engine's thread setting), at most two segments per thread in memory; the stream is
// the same at every thread count. The calling thread's buffers are allocated on the first call
// and reused for later entries; the workers' live for one call.
class ArchiveEncoder {
 public:
  explicit ArchiveEncoder(unsigned threads = 0);
  ~ArchiveEncoder();
  ArchiveEncoder(const ArchiveEncoder&) = delete;
  ArchiveEncoder& operator=(const ArchiveEncoder&) = delete;

  // Reads exactly `size` (at most kArchiveMaxEntrySize) bytes from `source` and writes their compressed
  // stream to `sink`.
  // `*compressed_length` (optional) receives the count of bytes written, also on failure.
  // Returns kArchiveOk, kArchiveNoWindow/kArchiveNoTables, kArchiveReadFailed (the source
  // ended before `size` bytes or failed, or `size` is too large), kArchiveWriteFailed or
  // kArchiveCancelled.
  int Compress(const ArchiveReadFn& source, uint64_t size, const ArchiveWriteFn& sink,
               const ArchiveProgress& progress, uint64_t* compressed_length);

  struct State;

 private:
  friend std::vector<coder::LzItem> coder::MatchItems(std::span<const uint8_t> input);
  std::unique_ptr<State> state_;
};

// Decompresses entries. The buffers (5 120-byte input buffer, 65 794-byte output window, code
// tables) are allocated on the first call and reused.
class ArchiveDecoder {
 public:
  ArchiveDecoder();
  ~ArchiveDecoder();
  ArchiveDecoder(const ArchiveDecoder&) = delete;
  ArchiveDecoder& operator=(const ArchiveDecoder&) = delete;

  // Reads at most `compressed_length` bytes from `source` and writes exactly `size` restored
  // bytes to `sink`. Never writes more than `size` bytes; a stream that would produce more,
  // refers back before its start, uses an invalid code or ends too early fails with
  // kArchiveBadData (or kArchiveReadFailed when `source` reports an error). Output is written in
  // pieces as the window fills; after a failure what was written stays and the caller decides
  // whether to delete it.
  int Decompress(const ArchiveReadFn& source, uint64_t compressed_length, uint64_t size,
                 const ArchiveWriteFn& sink, const ArchiveProgress& progress);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// In-memory forms, for callers that hold the whole entry (text, tests, tools).
// Compresses `input` into `*out` (replacing its contents) on up to `threads` threads (0: the
// engine's setting); returns an error code.
int CompressArchiveBuffer(std::span<const uint8_t> input, std::vector<uint8_t>* out,
                          const ArchiveProgress& progress = {}, unsigned threads = 0);

// Decompresses `input` into `*out`, which receives exactly `size` bytes on success; returns an
// error code. `out` is left holding what was restored before a failure.
int DecompressArchiveBuffer(std::span<const uint8_t> input, uint64_t size, std::vector<uint8_t>* out,
                            const ArchiveProgress& progress = {});

}  // namespace zk::protect
