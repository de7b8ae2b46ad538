// The engine's own deflate encoder (raw deflate blocks) for the pieces of a parallel zlib-10
// stream. It parses as zlib's level 6 does (lazy matching with the same chain, lazy, good and
// nice limits, blocks of 16383 symbols), but chains 4-byte strings and keeps the latest position
// of each 3-byte one for the short matches, and writes each run of symbols as the cheapest
// of a dynamic, a fixed or a stored block. The output stays within a fraction of a percent
// of zlib's at level 6; the gain is speed: fewer candidates that cannot win, the piece whole
// in memory (no sliding window), matches compared eight bytes at a time and bits written 64
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zk::cipher {

// The most input encoded in one go; longer input is encoded in pieces of this size.
inline constexpr std::size_t kMaxDeflatePiece = std::size_t{1} << 30;

class DeflateEncoder {
 public:
  // maxPiece (clamped to 32 KiB .. kMaxDeflatePiece) sets the piece size for long input.
  explicit DeflateEncoder(std::size_t maxPiece = kMaxDeflatePiece);
  ~DeflateEncoder();
  DeflateEncoder(const DeflateEncoder&) = delete;
  DeflateEncoder& operator=(const DeflateEncoder&) = delete;

  // Appends to `out` the deflate blocks of in[0, n). Matches may reach back into `dict`, the
  // bytes right before `in` (only its last 32 KiB count). The output ends on a byte boundary:
  // with the final block when `last`, else with an empty stored block (a sync flush), so that
  // pieces encoded one after another concatenate into one deflate stream. The same input
  // always gives the same bytes. Input longer than the piece size is encoded piece by piece,
  // each but the last sync-flushed. Throws std::bad_alloc when memory runs out.
  void Encode(const uint8_t* dict, std::size_t dictLen, const uint8_t* in, std::size_t n, bool last,
              std::vector<uint8_t>& out);

 private:
  void EncodePiece(const uint8_t* dict, std::size_t dictLen, const uint8_t* in, std::size_t n, bool last,
                   std::vector<uint8_t>& out);

  struct State;
  std::unique_ptr<State> s_;
  std::size_t maxPiece_;
};

}  // namespace zk::cipher
