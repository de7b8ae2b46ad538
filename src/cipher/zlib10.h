// The zlib-10 stream: a zlib (RFC 1950) frame whose method field says 10 instead of 8,
// around raw deflate data (window 2^15, memory level 8, default strategy), ending in the
// big-endian Adler-32 of the uncompressed bytes. zlib itself only knows method 8, so the
// header and trailer are written and checked here and zlib runs raw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zk::cipher {

inline constexpr uint8_t kZlib10Cmf = 0x7A;        // method 10, window 2^15
inline constexpr uint8_t kZlib10FlgLevel9 = 0xCA;  // level bits 3 + check bits
inline constexpr uint8_t kZlib10FlgLevel6 = 0x8C;  // level bits 2 + check bits
inline constexpr uint8_t kZlib10Method = 10;
inline constexpr std::size_t kZlib10HeaderSize = 2;
inline constexpr std::size_t kZlib10TrailerSize = 4;

// The FLG byte for a compression level (levels bits of RFC 1950 plus the check bits).
uint8_t Zlib10Flg(int level);

// Checks a two-byte header: method 10, CINFO <= 7, multiple of 31, no preset dictionary.
bool Zlib10HeaderValid(uint8_t cmf, uint8_t flg);

// Receives produced bytes; returning false stops the coder with an error.
using ByteSink = std::function<bool(const uint8_t* data, std::size_t n)>;

// Incremental zlib-10 encoder: Write any number of times, then Finish once. Output goes to
// the sink in pieces as zlib produces it; the header comes with the first output.
class Zlib10Encoder {
 public:
  explicit Zlib10Encoder(int level = 6);
  ~Zlib10Encoder();
  Zlib10Encoder(const Zlib10Encoder&) = delete;
  Zlib10Encoder& operator=(const Zlib10Encoder&) = delete;

  // False when zlib could not be set up, a sink refused bytes or the stream is finished.
  bool Write(const uint8_t* data, std::size_t n, const ByteSink& sink);
  // Ends the deflate data and writes the Adler-32 trailer.
  bool Finish(const ByteSink& sink);
  // Uncompressed bytes taken so far.
  uint64_t TotalIn() const { return totalIn_; }

 private:
  bool Run(const uint8_t* data, std::size_t n, bool finish, const ByteSink& sink);

  struct State;
  State* state_;
  int level_;
  bool ok_ = true, headerDone_ = false, finished_ = false;
  uint32_t adler_;
  uint64_t totalIn_ = 0;
};

// Incremental zlib-10 decoder. Feed stream bytes with Write; uncompressed bytes go to the
// sink. Once the trailer has been checked the decoder is done and Write reports how many
// bytes of the last call belonged to the stream (the rest belongs to the caller).
class Zlib10Decoder {
 public:
  enum class Status {
    kNeedMore,
    kDone,
    kBadHeader,
    kBadData,
    kBadChecksum,
    kTooLarge,
    kSinkFailed,
    kNoMemory
  };

  // maxOutput bounds the uncompressed size; more output fails with kTooLarge.
  explicit Zlib10Decoder(uint64_t maxOutput = UINT64_MAX);
  ~Zlib10Decoder();
  Zlib10Decoder(const Zlib10Decoder&) = delete;
  Zlib10Decoder& operator=(const Zlib10Decoder&) = delete;

  // Consumes stream bytes. *used (optional) receives how many of the n bytes were taken.
  // After an error every later call returns the same error.
  Status Write(const uint8_t* data, std::size_t n, const ByteSink& sink, std::size_t* used = nullptr);
  Status status() const { return status_; }
  uint64_t TotalOut() const { return totalOut_; }

 private:
  struct State;
  State* state_;
  Status status_ = Status::kNeedMore;
  uint8_t header_[2];
  std::size_t headerHave_ = 0;
  uint8_t trailer_[4];
  std::size_t trailerHave_ = 0;
  bool inflateDone_ = false;
  uint32_t adler_;
  uint64_t totalOut_ = 0, maxOutput_;
};

}  // namespace zk::cipher
