// Hand-built containers for the reader's tests: headers, entries and volumes assembled byte
// by byte, for the forms the writer never makes (first-generation keys, narrow names, 64-byte
// headers, odd payload splits) and for damaged input.
#pragma once

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/adler32.h"
#include "cipher/aes.h"
#include "cipher/key_derivation.h"
#include "format/container_format.h"

namespace zk::test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The entry key of a password; legacy (version 0) keys count from their first zero byte on as
// zero, as the first AES form builds them.
inline cipher::AesContext GoldenKey(const std::string& password, bool legacy) {
  uint8_t key[32];
  cipher::PasswordSpan span{reinterpret_cast<const uint8_t*>(password.data()),
                            static_cast<int32_t>(password.size())};
  cipher::DeriveKey(key, span, 32);
  if (legacy) {
    auto* z = static_cast<uint8_t*>(std::memchr(key, 0, 32));
    if (z) std::memset(z, 0, key + 32 - z);
  }
  cipher::AesContext ctx;
  cipher::setupEncryptKey256(key, &ctx);
  return ctx;
}

inline Bytes Encrypt(const cipher::AesContext& key, const Bytes& plain) {
  Bytes out(plain.size() + 16);
  std::size_t n = plain.size();
  cipher::encryptPadded(&key, plain.data(), out.data(), &n);
  out.resize(n);
  return out;
}

// A zlib-10 stream of stored blocks: 11 bytes plus the data for data up to 65535 bytes.
inline Bytes StoredZlib10(const Bytes& data) {
  Bytes s = {0x7A, 0x8C};
  std::size_t pos = 0;
  do {
    std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    bool last = pos + n == data.size();
    s.push_back(last ? 1 : 0);
    s.push_back(static_cast<uint8_t>(n));
    s.push_back(static_cast<uint8_t>(n >> 8));
    s.push_back(static_cast<uint8_t>(~n));
    s.push_back(static_cast<uint8_t>(~n >> 8));
    s.insert(s.end(), data.begin() + pos, data.begin() + pos + n);
    pos += n;
  } while (pos < data.size());
  uint32_t a = cipher::Adler32(1, data.data(), data.size());
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(a >> (8 * i)));
  return s;
}

// A packed block (CRC-32 of the stream, then the stream) of stored data.
inline Bytes StoredPacked(const Bytes& data) {
  Bytes stream = StoredZlib10(data);
  Bytes b;
  Put32(b, static_cast<uint32_t>(crc32(0, stream.data(), static_cast<uInt>(stream.size()))));
  Append(b, stream);
  return b;
}

struct GoldenHeader {
  int32_t counter = -2, limit = -2;
  uint8_t version = 21;
  uint32_t layout = 0;
  uint32_t predicted = 0, extra = 0;
  bool magic = true;
  uint8_t folder = 0;
  uint8_t mark = 0xC8;
  uint16_t split_mib = 1;
};

inline Bytes Header(const GoldenHeader& g) {
  Bytes h(72, 0);
  format::EncryptAttemptBlock(g.counter, &h[0]);
  format::EncryptAttemptBlock(g.limit, &h[16]);
  format::EncryptAttemptBlock(g.limit, &h[32]);
  h[48] = 2;
  h[51] = g.version;
  format::Store32(&h[52], g.layout);
  format::Store32(&h[56], g.predicted);
  format::Store32(&h[60], g.extra);
  if (!g.magic) {
    h.resize(64);
    return h;
  }
  format::Store32(&h[64], format::kMagic);
  h[68] = g.folder;
  h[69] = g.mark;
  format::Store16(&h[70], g.split_mib);
  return h;
}

// An entry record and name (name bytes exactly as stored).
inline Bytes Record(uint64_t size, uint32_t payload, uint32_t continues, const Bytes& name) {
  format::EntryRecord r;
  r.size = size;
  r.payload = payload;
  r.continues = continues;
  r.attributes = 0x20;
  r.write_time = 132000000000000000ull;
  r.access_time = r.write_time;
  r.name_bytes = static_cast<uint32_t>(name.size());
  auto e = r.Encode();
  Bytes b(e.begin(), e.end());
  Append(b, name);
  return b;
}

inline Bytes Utf16Name(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// A whole chunked entry: record, name, head chunk and raw chunks in one volume.
inline Bytes ChunkedEntry(const cipher::AesContext& key, const Bytes& name, const Bytes& data) {
  if (data.empty()) return Record(0, 0, 0, name);
  std::size_t head = std::min<std::size_t>(32, data.size());
  Bytes head_chunk = Encrypt(key, StoredPacked(Bytes(data.begin(), data.begin() + head)));
  Bytes raw;
  for (std::size_t pos = head; pos < data.size(); pos += 40960) {
    std::size_t n = std::min<std::size_t>(40960, data.size() - pos);
    Append(raw, Encrypt(key, Bytes(data.begin() + pos, data.begin() + pos + n)));
  }
  Bytes b = Record(data.size(), static_cast<uint32_t>(raw.size()), 0, name);
  b.push_back(static_cast<uint8_t>(head_chunk.size()));
  Append(b, head_chunk);
  Append(b, raw);
  return b;
}

// The stored payload of a stream entry: encrypted pieces of the stream, then CRC and length.
inline Bytes StreamPayload(const cipher::AesContext& key, const Bytes& stream, const Bytes& data) {
  Bytes p;
  for (std::size_t pos = 0; pos < stream.size(); pos += 40960) {
    std::size_t n = std::min<std::size_t>(40960, stream.size() - pos);
    Append(p, Encrypt(key, Bytes(stream.begin() + pos, stream.begin() + pos + n)));
  }
  Put32(p, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
  Put32(p, static_cast<uint32_t>(data.size()));
  return p;
}

}  // namespace zk::test
