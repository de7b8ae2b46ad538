// The AesContext form: key setup, single blocks, the padded framing, and the choice of the
// block implementation.
#include <atomic>
#include <cstring>

#include "cipher/aes.h"
#include "cipher/cipher_results.h"
#include "platform/secure_memory.h"

namespace zk::cipher {
namespace {

// Turns 32-byte keys into 244-byte records and runs blocks through them. A setup function expands
// the key and packs the round keys together with a round count; the block and framing functions
// read that count back through RoundsOf before they write to the output buffer, then hand the
// record to the backend that ActiveAesBackend returns. The record does not say which direction it
// was built for, so one from setupDecryptKey256 must go only to the decrypting functions. The
// override flag is the only mutable state shared between calls.
const AesBackend& DetectedBackend() {
  // The function-local static makes the processor check run once, on first use, even when several
  // threads arrive together.
  static const AesBackend& chosen = AesNiBackend() ? *AesNiBackend() : PortableAesBackend();
  return chosen;
}

// Read on every ActiveAesBackend call, so a change applies from the next call without disturbing
// the cached detection.
std::atomic<bool> g_forcePortable{false};

void FillContext(const uint8_t* roundKeys, AesContext* context) {
  // Clearing the whole record first gives bytes 241 to 243, which nothing below sets, a fixed
  // value.
  std::memset(context->bytes, 0, sizeof context->bytes);
  std::memcpy(context->bytes, roundKeys, 15 * 16);
  context->bytes[kRoundsOffset] = 14 * 16;
}

}  // namespace

const AesBackend& ActiveAesBackend() {
  return g_forcePortable.load(std::memory_order_relaxed) ? PortableAesBackend() : DetectedBackend();
}

void ForcePortableAes(bool force) { g_forcePortable.store(force, std::memory_order_relaxed); }

int RoundsOf(const AesContext* context) {
  switch (context->bytes[kRoundsOffset]) {
    case 160:
      return 10;
    case 192:
      return 12;
    case 224:
      return 14;
    default:
      return 0;
  }
}

void setupEncryptKey256(const uint8_t key[32], AesContext* context) {
  uint8_t enc[15 * 16];
  ExpandKey(key, 8, enc);
  FillContext(enc, context);
  platform::SecureZero(enc, sizeof enc);
}

void setupDecryptKey256(const uint8_t key[32], AesContext* context) {
  uint8_t enc[15 * 16], dec[15 * 16];
  ExpandKey(key, 8, enc);
  InverseRoundKeys(enc, 14, dec);
  FillContext(dec, context);
  platform::SecureZero(enc, sizeof enc);
  platform::SecureZero(dec, sizeof dec);
}

int32_t encryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* context) {
  int rounds = RoundsOf(context);
  if (!rounds) return kBadRounds;
  ActiveAesBackend().encrypt(context->bytes, rounds, in, out, 1);
  return kOk;
}

int32_t decryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* context) {
  int rounds = RoundsOf(context);
  if (!rounds) return kBadRounds;
  ActiveAesBackend().decrypt(context->bytes, rounds, in, out, 1);
  return kOk;
}

int32_t encryptPadded(const AesContext* context, const uint8_t* in, uint8_t* out, std::size_t* length) {
  int rounds = RoundsOf(context);
  if (!rounds) return kFailed;
  const std::size_t n = *length;
  const std::size_t whole = n / kAesBlock, rest = n % kAesBlock;
  if (rest) {
    // Take the tail before the whole blocks are written, in case out aliases in.
    uint8_t last[kAesBlock] = {};
    std::memcpy(last, in + whole * kAesBlock, rest);
    if (whole) ActiveAesBackend().encrypt(context->bytes, rounds, in, out, whole);
    ActiveAesBackend().encrypt(context->bytes, rounds, last, out + whole * kAesBlock, 1);
    // For n = 20, whole is 1 and rest is 4: the filled block lands at 16..31, the count 12 at
    // out[32], and the length becomes 33.
    out[whole * kAesBlock + kAesBlock] = static_cast<uint8_t>(kAesBlock - rest);
    platform::SecureZero(last, sizeof last);
  } else if (whole) {
    ActiveAesBackend().encrypt(context->bytes, rounds, in, out, whole);
  }
  *length = PaddedLength(n);
  return kOk;
}

int32_t decryptPadded(const AesContext* context, const uint8_t* in, uint8_t* out, std::size_t* length) {
  const std::size_t m = *length;
  int rounds = RoundsOf(context);
  if (!rounds) {
    *length = 0;
    return kFailed;
  }
  std::size_t plain = m;
  if (m % kAesBlock) {
    const std::size_t count = in[m - 1];
    if (count > 15) {
      *length = 0;
      return kBadPadCount;
    }
    // For m = 33 and a count of 12 this gives 20. The first branch keeps the unsigned subtraction
    // from wrapping when the count exceeds the bytes before it.
    plain = count > m - 1 ? m - 1 : m - 1 - count;
  }
  const std::size_t whole = m / kAesBlock;
  if (whole) ActiveAesBackend().decrypt(context->bytes, rounds, in, out, whole);
  // A count byte of 0 after a partial block claims bytes that no block covers; they read
  // as zeros rather than as whatever the buffer held.
  if (plain > whole * kAesBlock) std::memset(out + whole * kAesBlock, 0, plain - whole * kAesBlock);
  *length = plain;
  return kOk;
}

}  // namespace zk::cipher
