// Cipher core throughput beside its peers in the same run: the padded framing against
// OpenSSL's EVP AES-256-ECB, packBlock/unpackBlock against zlib's compress2/uncompress at
// level 9, and the key derivation. Figures only; nothing here passes or fails.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "cipher/aes.h"
#include "cipher/key_derivation.h"
#include "cipher/packed_block.h"
#include "platform/global_memory.h"

namespace {

using namespace zk::cipher;
// A multiple of the 16-byte AES block (40960 / 16 = 2560), which lets the OpenSSL run work with
// padding switched off.
constexpr std::size_t kPiece = 40960;

// Repeatable bytes from a linear congruential generator modulo 2^32: the same seed gives the same
// key or data in each run. The top byte of the state is used because the low bits of such a
// generator repeat after short cycles.
std::vector<uint8_t> Random(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// Text-like data of moderate redundancy, for the compressor.
std::vector<uint8_t> Text(std::size_t n) {
  static const char* words[] = {"container ", "volume ", "entry ", "chunk ", "header ", "stream ", "the ",
                                "of ",        "file ",   "key ",   "2024 ",  "\n",      "zark ",   "data "};
  std::vector<uint8_t> b;
  uint32_t s = 7;
  while (b.size() < n) {
    s = s * 1664525u + 1013904223u;
    const char* w = words[(s >> 24) % 14];
    b.insert(b.end(), w, w + std::strlen(w));
    // About 20 words in 256 are followed by a stray byte taken from bits 8 to 15 of the state,
    // which breaks up the repeats the compressor would otherwise find.
    if ((s & 0xff) < 20) b.push_back(static_cast<uint8_t>(s >> 8));
  }
  // The last word may overshoot n, so the excess is cut off.
  b.resize(n);
  return b;
}

// Argument 1 forces the portable code, 0 leaves the choice to the engine and skips the run where
// there is no AES-NI. The choice isn't tied to an AesContext and outlives the call, so the callers
// reset it with ForcePortableAes(false) at their end. It is made before the key setup, so setup
// and timed loop run under the same choice.
void SetBackend(benchmark::State& state) {
  const bool portable = state.range(0) == 1;
  if (!portable && !AesNiBackend()) state.SkipWithError("no AES-NI");
  ForcePortableAes(portable);
  state.SetLabel(ActiveAesBackend().name);
}

void BM_EncryptPadded(benchmark::State& state) {
  SetBackend(state);
  const auto key = Random(32, 1), in = Random(kPiece, 2);
  std::vector<uint8_t> out(kPiece + 16);
  AesContext ctx{};
  setupEncryptKey256(key.data(), &ctx);
  for (auto _ : state) {
    // Set again in each pass because the call receives its address and may change it.
    std::size_t len = kPiece;
    encryptPadded(&ctx, in.data(), out.data(), &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
  ForcePortableAes(false);
}

// The input is random bytes, not the output of encryptPadded, and the resulting length is ignored:
// this measures speed, not a round trip.
void BM_DecryptPadded(benchmark::State& state) {
  SetBackend(state);
  const auto key = Random(32, 1), in = Random(kPiece, 2);
  std::vector<uint8_t> out(kPiece + 16);
  AesContext ctx{};
  setupDecryptKey256(key.data(), &ctx);
  for (auto _ : state) {
    std::size_t len = kPiece;
    decryptPadded(&ctx, in.data(), out.data(), &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
  ForcePortableAes(false);
}

void BM_OpenSslEcb(benchmark::State& state) {
  const bool encrypt = state.range(0) == 1;
  const auto key = Random(32, 1), in = Random(kPiece, 2);
  std::vector<uint8_t> out(kPiece + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  // Without padding, each update turns the 40960 bytes into as many at once. With padding on,
  // decryption would hold back the last block until a final call. The context keeps its key
  // schedule, so the loop times the cipher alone.
  EVP_CIPHER_CTX_set_padding(c, 0);
  for (auto _ : state) {
    int n = 0;
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(kPiece));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(c);
  state.SetLabel(encrypt ? "encrypt" : "decrypt");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}

void BM_PackBlock(benchmark::State& state) {
  const auto in = Text(kPiece);
  std::size_t packed = 0;
  for (auto _ : state) {
    // Each call returns a new handle, so freeing it belongs to the timed work and keeps memory
    // from growing with the iterations.
    ZkGlobal h = packBlock(in.data(), in.size(), &packed);
    zk::platform::GlobalFree(h);
  }
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(kPiece);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}

void BM_Compress2(benchmark::State& state) {
  const auto in = Text(kPiece);
  std::vector<uint8_t> out(compressBound(kPiece));
  uLongf n = 0;
  for (auto _ : state) {
    // compress2 reads n as the room available and overwrites it with the compressed size. Without
    // this reset the second pass would be offered just the size of the first result.
    n = static_cast<uLongf>(out.size());
    compress2(out.data(), &n, in.data(), kPiece, 9);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(kPiece);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}

void BM_UnpackBlock(benchmark::State& state) {
  const auto in = Text(kPiece);
  std::size_t packedLength = 0;
  // Packed once, outside the timing. The block is freed after the loop because packed points into
  // it.
  ZkGlobal p = packBlock(in.data(), in.size(), &packedLength);
  const auto* packed = static_cast<const uint8_t*>(zk::platform::GlobalLock(p));
  for (auto _ : state) {
    std::size_t plain = 0;
    ZkGlobal h = unpackBlock(packed, packedLength, &plain);
    zk::platform::GlobalFree(h);
  }
  zk::platform::GlobalFree(p);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}

void BM_Uncompress(benchmark::State& state) {
  const auto in = Text(kPiece);
  std::vector<uint8_t> z(compressBound(kPiece)), out(kPiece);
  uLongf zn = static_cast<uLongf>(z.size());
  compress2(z.data(), &zn, in.data(), kPiece, 9);
  for (auto _ : state) {
    // As with compress2, n goes in as capacity and comes back as the length produced.
    uLongf n = kPiece;
    uncompress(out.data(), &n, z.data(), zn);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}

// The argument is the password length in bytes, to show how the cost grows with it; the derived
// key is 32 bytes in each case.
void BM_DeriveKey(benchmark::State& state) {
  const auto pw = Random(static_cast<std::size_t>(state.range(0)), 3);
  uint8_t key[32];
  for (auto _ : state) {
    DeriveKey(key, PasswordSpan{pw.data(), static_cast<int32_t>(pw.size())}, 32);
    benchmark::DoNotOptimize(key);
  }
}

}  // namespace

BENCHMARK(BM_EncryptPadded)->Arg(0)->Arg(1);
BENCHMARK(BM_DecryptPadded)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenSslEcb)->Arg(1)->Arg(0);
BENCHMARK(BM_PackBlock);
BENCHMARK(BM_Compress2);
BENCHMARK(BM_UnpackBlock);
BENCHMARK(BM_Uncompress);
BENCHMARK(BM_DeriveKey)->Arg(1)->Arg(32)->Arg(256);

BENCHMARK_MAIN();
