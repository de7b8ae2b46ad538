// The cipher exports: the first-form cipher record, the buffer exports (password, optional
// packing) and the block exports (host key schedule), plus the key helpers of this API.
// Every output block is a zero-filled global memory block of at least input length + 32.
#include <algorithm>
#include <climits>
#include <cstring>

#include "cipher/aes.h"
#include "cipher/aes_instance.h"
#include "cipher/cipher_results.h"
#include "cipher/key_derivation.h"
#include "cipher/packed_block.h"
#include "platform/global_memory.h"
#include "platform/secure_memory.h"
#include "zark/zark.h"

namespace {

using namespace zk::cipher;
namespace pf = zk::platform;

// The buffer and block exports share one path: check the arguments, allocate and lock a global
// output block, put an AES context into a stack KeyScope, run the padded cipher and write the
// result length back through the in/out length. The password pair derives its key on every call,
// while the block pair copies a key schedule the host prepared with the setup helpers. Packing
// comes before encryption and unpacking after decryption. The output handle belongs to the host
// once a call returns. This slack on top of the data length leaves room for the padding.
constexpr std::size_t kBlockSlack = 32;
// The shortest plaintext a decoder reports as a success.
constexpr std::size_t kMinPlaintext = 2;

// Key material on the stack, wiped on every way out.
struct KeyScope {
  uint8_t key[kDerivedKeySize] = {};
  AesContext context = {};
  ~KeyScope() {
    zk::platform::SecureZero(key, sizeof key);
    zk::platform::SecureZero(&context, sizeof context);
  }
};

// The common argument checks: non-null output and length, a length of 0 or more, input
// present unless the length is 0. Clears *output first so that a failure never leaves the
// host holding a stale handle.
bool ArgsValid(const uint8_t* input, ZkGlobal* output, const int32_t* length) {
  if (!output || !length) return false;
  *output = nullptr;
  // A negative length has to stop here, because the callers cast it to size_t next, where -1 would
  // become a huge size.
  if (*length < 0) return false;
  return input || *length == 0;
}

// Allocates and locks the output block; null when memory is short.
uint8_t* MakeOutput(std::size_t size, ZkGlobal* output) {
  *output = pf::GlobalAlloc(size);
  return *output ? static_cast<uint8_t*>(pf::GlobalLock(*output)) : nullptr;
}

// Encrypts under a key derived from the password. *length goes in as the plaintext length and
// comes back as the ciphertext length, or as 0 when the derivation fails; the failures before the
// derivation leave it as the host passed it.
int32_t BuffEncrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output, int32_t* length,
                    int32_t compress) {
  if (!ArgsValid(input, output, length) || !password || password->count < 0) return kFailed;
  const std::size_t n = static_cast<std::size_t>(*length);
  pf::GlobalBlock packed;
  std::size_t packedLength = 0;
  const uint8_t* source = input;
  std::size_t sourceLength = n;
  // Only the value 1 selects packing; with any other value the input is encrypted as it is.
  // BuffDecrypt tests for the same value, so the host must pass the same choice to both calls.
  if (compress == 1) {
    packed.reset(packBlock(input, n, &packedLength));
    if (!packed) return kFailed;
    source = static_cast<const uint8_t*>(pf::GlobalLock(packed.get()));
    sourceLength = packedLength;
  }
  // The padded length must fit the int32_t behind *length, so this is settled before the output
  // block is allocated.
  if (PaddedLength(sourceLength) > static_cast<std::size_t>(INT32_MAX)) return kFailed;
  // Packed data may be longer or shorter than the input, so the larger of the two sets the size.
  // With n = 100, a packed length of 108 gives 140 bytes and a packed length of 40 gives 132.
  uint8_t* out = MakeOutput(std::max(n, sourceLength) + kBlockSlack, output);
  if (!out) return kFailed;

  KeyScope ks;
  const int32_t rc = DeriveKey(ks.key, PasswordSpan{password->bytes, password->count}, kDerivedKeySize);
  if (rc == kOk) {
    setupEncryptKey256(ks.key, &ks.context);
    std::size_t len = sourceLength;
    encryptPadded(&ks.context, source, out, &len);
    *length = static_cast<int32_t>(len);
  } else {
    *length = 0;
  }
  if (packed) {
    // The packed copy is still plaintext, so its whole block is wiped before it is freed, whether
    // or not the key derivation worked.
    zk::platform::SecureZero(pf::GlobalLock(packed.get()), pf::GlobalSize(packed.get()));
    packed.reset();
  }
  pf::GlobalUnlock(*output);
  return rc;
}

// Reverses BuffEncrypt: derives the same key, decrypts into the output block and, for compress 1,
// replaces that block with the unpacked one.
int32_t BuffDecrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output, int32_t* length,
                    int32_t compress) {
  if (!ArgsValid(input, output, length) || !password || password->count < 0) return kFailed;
  const std::size_t n = static_cast<std::size_t>(*length);
  uint8_t* out = MakeOutput(n + kBlockSlack, output);
  if (!out) return kFailed;

  KeyScope ks;
  int32_t rc = DeriveKey(ks.key, PasswordSpan{password->bytes, password->count}, kDerivedKeySize);
  // Stays 0 when the derivation fails, so the kMinPlaintext test below also turns that case into
  // kFailed.
  std::size_t plain = 0;
  if (rc == kOk) {
    setupDecryptKey256(ks.key, &ks.context);
    plain = n;
    rc = decryptPadded(&ks.context, input, out, &plain);
  }
  *length = static_cast<int32_t>(plain);
  // Too short, bad pad count or no key: the locked block stays with the host.
  if (plain < kMinPlaintext) return kFailed;
  if (compress != 1) return rc;

  std::size_t unpackedLength = 0;
  ZkGlobal unpacked = unpackBlock(out, plain, &unpackedLength);
  // Wiped only after unpackBlock has read it and before the block is freed; the size is the full
  // size asked of MakeOutput.
  zk::platform::SecureZero(out, n + kBlockSlack);
  pf::GlobalFree(*output);
  *output = nullptr;
  // An unpacked result of no bytes counts as a failure too, so in both cases the host gets a null
  // handle and length 0.
  if (!unpacked || unpackedLength == 0) {
    pf::GlobalFree(unpacked);
    *length = 0;
    return kFailed;
  }
  *output = unpacked;
  *length = static_cast<int32_t>(unpackedLength);
  return kOk;
}

// Encrypts with a schedule made for encryption, such as ZkAesSetupEncrypt writes, so no password
// is involved.
int32_t BlockEncodeImpl(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                        int32_t* length) {
  if (!ArgsValid(input, output, length) || !context) return kFailed;
  const std::size_t n = static_cast<std::size_t>(*length);
  if (PaddedLength(n) > static_cast<std::size_t>(INT32_MAX)) return kFailed;
  uint8_t* out = MakeOutput(n + kBlockSlack, output);
  if (!out) return kFailed;
  KeyScope ks;
  // Works on a copy that KeyScope wipes on return, and leaves the host's context untouched. It
  // reads sizeof(AesContext) bytes from the host, so the two context types must keep the same
  // layout.
  std::memcpy(&ks.context, context, sizeof ks.context);
  std::size_t len = n;
  const int32_t rc = encryptPadded(&ks.context, input, out, &len);
  *length = rc == kOk ? static_cast<int32_t>(len) : 0;
  pf::GlobalUnlock(*output);
  return rc;
}

// Needs a schedule made for decryption, such as ZkAesSetupDecrypt writes. A plaintext under 2
// bytes returns kFailed, yet *length still tells its size and the unlocked block stays with the
// host.
int32_t BlockDecodeImpl(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                        int32_t* length) {
  if (!ArgsValid(input, output, length) || !context) return kFailed;
  const std::size_t n = static_cast<std::size_t>(*length);
  uint8_t* out = MakeOutput(n + kBlockSlack, output);
  if (!out) return kFailed;
  KeyScope ks;
  std::memcpy(&ks.context, context, sizeof ks.context);
  std::size_t plain = n;
  const int32_t rc = decryptPadded(&ks.context, input, out, &plain);
  *length = static_cast<int32_t>(plain);
  pf::GlobalUnlock(*output);
  if (plain < kMinPlaintext) return kFailed;
  return rc;
}

// Runs an export body; nothing thrown crosses the boundary.
template <typename F>
int32_t Guard(F&& body) {
  try {
    return body();
  } catch (...) {
    // The body's locals are unwound before this line runs, so a KeyScope wipes its key material
    // after a throw as well.
    return kFailed;
  }
}

}  // namespace

extern "C" {

ZK_API int32_t ZK_CALL cipherInit(uint8_t* record, int32_t mode, const uint8_t* iv) {
  // The qualified name picks the cipher library's function; an unqualified call could find this
  // export itself.
  return zk::cipher::cipherInit(record, mode, iv);
}

ZK_API int32_t ZK_CALL cfBuffEncrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output,
                                     int32_t* length, int32_t compress) {
  return Guard([&] { return BuffEncrypt(password, input, output, length, compress); });
}

ZK_API int32_t ZK_CALL cfBuffDecrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output,
                                     int32_t* length, int32_t compress) {
  return Guard([&] { return BuffDecrypt(password, input, output, length, compress); });
}

ZK_API int32_t ZK_CALL BlockEncode(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                                   int32_t* length) {
  return Guard([&] { return BlockEncodeImpl(context, input, output, length); });
}

ZK_API int32_t ZK_CALL BlockDecode(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                                   int32_t* length) {
  return Guard([&] { return BlockDecodeImpl(context, input, output, length); });
}

// Behaves exactly like BlockEncode, since both run BlockEncodeImpl.
ZK_API int32_t ZK_CALL BlockEncodeA(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                                    int32_t* length) {
  return Guard([&] { return BlockEncodeImpl(context, input, output, length); });
}

ZK_API int32_t ZK_CALL BlockDecodeA(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                                    int32_t* length) {
  return Guard([&] { return BlockDecodeImpl(context, input, output, length); });
}

// Expands a 32-byte key into a context for BlockEncode. The schedule is built in a local, copied
// out as bytes, and the local is then wiped.
ZK_API int32_t ZK_CALL ZkAesSetupEncrypt(const uint8_t key[32], ZkAesContext* context) {
  if (!key || !context) return kFailed;
  AesContext c;
  setupEncryptKey256(key, &c);
  std::memcpy(context, &c, sizeof c);
  zk::platform::SecureZero(&c, sizeof c);
  return kOk;
}

ZK_API int32_t ZK_CALL ZkAesSetupDecrypt(const uint8_t key[32], ZkAesContext* context) {
  if (!key || !context) return kFailed;
  AesContext c;
  setupDecryptKey256(key, &c);
  std::memcpy(context, &c, sizeof c);
  zk::platform::SecureZero(&c, sizeof c);
  return kOk;
}

// Runs the derivation the buffer exports use, so a context set up from this key encrypts under the
// same key as cfBuffEncrypt with that password.
ZK_API int32_t ZK_CALL ZkDeriveKey(const ZkPasswordSpan* password, uint8_t key[32]) {
  if (!password || !key) return kFailed;
  return DeriveKey(key, PasswordSpan{password->bytes, password->count}, kDerivedKeySize);
}

}  // extern "C"
