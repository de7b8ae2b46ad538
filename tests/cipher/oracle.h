// Independent references for the cipher tests: OpenSSL's AES and SHA-1 (where the build has
// OpenSSL: not in the Windows build), hex helpers.
#pragma once

#if __has_include(<openssl/evp.h>)
#define ZK_TEST_HAVE_OPENSSL 1
#include <openssl/evp.h>
#include <openssl/sha.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace zk::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    if (s[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string ToHex(const uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

#ifdef ZK_TEST_HAVE_OPENSSL
// One-shot OpenSSL cipher without padding; cipher is e.g. EVP_aes_256_ecb().
inline Bytes OpenSslCrypt(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& in,
                          bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

inline Bytes OpenSslEcb256(const Bytes& key, const Bytes& in, bool encrypt) {
  return OpenSslCrypt(EVP_aes_256_ecb(), key, nullptr, in, encrypt);
}

// Standard SHA-1 with bytes 3, 7, 11, 15, 19 complemented: the masked digest, computed
// without the engine's code.
inline Bytes ReferenceMaskedSha1(const uint8_t* p, std::size_t n) {
  Bytes d(20);
  SHA1(p, n, d.data());
  for (int i = 3; i < 20; i += 4) d[i] = static_cast<uint8_t>(~d[i]);
  return d;
}
#endif  // ZK_TEST_HAVE_OPENSSL

}  // namespace zk::test
