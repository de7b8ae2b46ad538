// SHA-256 (FIPS 180-4), used to derive the protected-file family's fixed constants from
// published label strings. Small and portable; not used on any hot path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zk::kv {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256: Update any number of times, then Finish once.
// The object may be reused after Reset.
class Sha256 {
 public:
  Sha256() { Reset(); }
  // Starts a new message.
  void Reset();
  // Appends n bytes at data to the message.
  void Update(const void* data, std::size_t n);
  // Pads the message and returns its digest; the object must be Reset before further use.
  Sha256Digest Finish();

 private:
  void Compress(const uint8_t* block);
  uint32_t h_[8];
  uint8_t buffer_[64];
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// The digest of one whole message.
Sha256Digest Sha256Of(const void* data, std::size_t n);
inline Sha256Digest Sha256Of(std::string_view text) { return Sha256Of(text.data(), text.size()); }

}  // namespace zk::kv
