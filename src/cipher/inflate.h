// A streaming raw-deflate (RFC 1951) decoder. Input comes in pieces of any size, output is
// taken in pieces of any size, the 32 KiB history carries across calls, and decoding stops
// at the end of the final block with the input pointer just past it (whatever follows, such
// as a trailer, is left to the caller).
//
// Two ways to take output:
//  - zlib-like: set next_out/avail_out and call Run(); decoded bytes are copied there;
//  - zero-copy: call Fill(), read Output(), then Take() what was used. The bytes stay valid
//    until the next Fill() or Run().
// Do not mix both on one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zk::cipher {

class Inflater {
 public:
  enum class Result {
    kNeedMore,  // all input taken or no room to put output: give more of what is missing
    kDone,      // the final block ended and all its output was handed out
    kBadData,   // the stream is damaged; reason() says how. Run reports it once the bytes
                // decoded before the fault are handed out; later calls return the same.
    kNoMemory,  // the window could not be allocated
  };

  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // False when the window could not be allocated (every call then returns kNoMemory).
  bool ok() const { return s_ != nullptr; }
  // Starts a new stream, keeping the allocations.
  void Reset();
  // Primes the history with the bytes that preceded the stream (only the last 32 KiB count).
  // Only before the first Run or Fill of a stream; false otherwise.
  bool SetWindow(const uint8_t* data, std::size_t n);

  const uint8_t* next_in = nullptr;
  std::size_t avail_in = 0;
  uint8_t* next_out = nullptr;
  std::size_t avail_out = 0;

  // Decodes from next_in into next_out as far as both allow.
  Result Run();

  // Decodes from next_in into the internal window as far as input and room allow. kDone
  // here means the stream has ended (its last bytes may still wait in Output()).
  Result Fill();
  // Decoded bytes not taken yet.
  std::span<const uint8_t> Output() const;
  // Marks the first n bytes of Output() as taken.
  void Take(std::size_t n);

  // Why the stream was refused (empty while it is not).
  const char* reason() const { return reason_; }
  // Bytes handed out so far (Run's copies and Take's).
  uint64_t total_out() const { return totalOut_; }

 private:
  struct State;
  Result Fail(const char* why);

  std::unique_ptr<State> s_;
  const char* reason_ = "";
  uint64_t totalOut_ = 0;
};

}  // namespace zk::cipher
