/*
 * Walks the bytes of a container's volumes and gives back its entries decrypted and unpacked, or
 * just an error text at the first mismatch. A cursor holds the position: a length is checked with
 * Has before Take moves past it, and Open steps to the next volume when a payload continues there.
 * An entry's payload is gathered over the volumes first and decrypted afterwards, with one key, in
 * one of two layouts that the first header sets for every entry.
 */
#include "container_reader.h"

#include <zlib.h>

#include <cstring>

#include "cipher/aes.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace zk::test {
namespace {

// The top byte is widened before its shift, because 0x80 << 24 does not fit a signed int. Bytes 34
// 12 00 80 give 0x80001234.
uint32_t L32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t L64(const uint8_t* p) { return L32(p) | uint64_t(L32(p + 4)) << 32; }

struct Cursor {
  std::vector<std::vector<uint8_t>> files;
  std::size_t volume = 0, pos = 0, end = 0;
  uint32_t image = 0;
  bool Has(std::size_t n) const { return pos + n <= end; }
  const uint8_t* Take(std::size_t n) {
    const uint8_t* p = files[volume].data() + pos;
    pos += n;
    return p;
  }
  // Sets the range to one volume and stores its 72 header bytes. With an image of 1000 bytes in a
  // 2000-byte file the header starts at 1000, the entries at 1072, and end is 1988, which keeps
  // the last 12 bytes out of range.
  bool Open(std::size_t v, std::vector<std::vector<uint8_t>>& headers) {
    if (v >= files.size()) return false;
    volume = v;
    const auto& f = files[v];
    end = f.size() - (image ? 12 : 0);
    pos = image;
    if (!Has(72)) return false;
    headers.emplace_back(f.begin() + pos, f.begin() + pos + 72);
    pos += 72;
    return true;
  }
};

// length goes in as the encrypted size and comes back as the plain one. Output is appended, and
// only on success, so successive pieces join up in out.
bool Decrypt(const cipher::AesContext& key, const uint8_t* in, std::size_t n, std::vector<uint8_t>& out) {
  std::vector<uint8_t> plain(n);
  std::size_t length = n;
  if (cipher::decryptPadded(&key, in, plain.data(), &length) != 0) return false;
  out.insert(out.end(), plain.begin(), plain.begin() + length);
  return true;
}

// Takes a copy, since the two header bytes are rewritten. A zlib stream needs six bytes around its
// data: two of header and four of checksum.
bool Inflate(std::vector<uint8_t> stream, std::vector<uint8_t>& out) {
  if (stream.size() < 6) return false;
  // Method 10 -> 8 with the check bits fixed, so that zlib itself takes the stream.
  stream[0] = 0x78;
  stream[1] = static_cast<uint8_t>((stream[1] & 0xE0));
  // The two header bytes, read big-endian, must divide by 31. 0x7880 leaves 3, so 28 is added and
  // gives 0x789C; the outer % 31 adds nothing when the remainder is already 0.
  stream[1] = static_cast<uint8_t>(stream[1] + (31 - ((stream[0] << 8 | stream[1]) % 31)) % 31);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  uint8_t buf[65536];
  int rc;
  // A stream that is cut short ends the loop with Z_BUF_ERROR and so counts as a failure.
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace

ReadContainerResult ReadWholeContainer(const std::vector<std::filesystem::path>& volumes,
                                       const std::string& password, uint32_t image_length) {
  ReadContainerResult r;
  Cursor cur;
  cur.image = image_length;
  for (const auto& v : volumes) cur.files.push_back(ReadFile(v));
  if (!cur.Open(0, r.headers)) return {"first volume too short", {}, {}};
  const bool stream = L32(&r.headers[0][52]) != 0;
  uint8_t raw_key[32];
  ZkPasswordSpan span{reinterpret_cast<const uint8_t*>(password.data()),
                      static_cast<int32_t>(password.size())};
  ZkDeriveKey(&span, raw_key);
  cipher::AesContext key;
  cipher::setupDecryptKey256(raw_key, &key);

  // A remainder of 1 to 51 bytes also ends the loop and is reported after it.
  while (cur.Has(52)) {
    const uint8_t* rec = cur.Take(52);
    ReadEntry e;
    e.size = L64(rec);
    e.first_payload = L32(rec + 8);
    e.attributes = L32(rec + 16);
    e.write_time = L64(rec + 40);
    uint32_t continues = L32(rec + 20);
    uint32_t name_bytes = L32(rec + 48);
    if (!cur.Has(name_bytes)) return {"name cut off", {}, {}};
    const uint8_t* nm = cur.Take(name_bytes);
    for (uint32_t i = 0; i + 1 < name_bytes; i += 2) e.name += char16_t(nm[i] | nm[i + 1] << 8);
    if (e.size == 0) {
      r.entries.push_back(e);
      continue;
    }
    uint64_t payload_left = e.first_payload;
    std::vector<uint8_t> pieces;  // payload bytes across volumes
    uint64_t plain_left = e.size;
    if (!stream) {
      if (!cur.Has(1)) return {"no head length", {}, {}};
      uint8_t length = *cur.Take(1);
      if (length < 16 || length > 64 || !cur.Has(length)) return {"bad head length", {}, {}};
      std::vector<uint8_t> head;
      if (!Decrypt(key, cur.Take(length), length, head) || head.size() < 4)
        return {"head does not decrypt", {}, {}};
      std::vector<uint8_t> packed(head.begin() + 4, head.end());
      std::vector<uint8_t> inflated;
      // The packed block's CRC-32 covers its zlib-10 stream.
      if (crc32(0, packed.data(), static_cast<uInt>(packed.size())) != L32(head.data()) ||
          !Inflate(packed, inflated))
        return {"head does not inflate", {}, {}};
      e.data = inflated;
      // The head carried the first bytes of the entry, so the raw chunks hold just the rest.
      plain_left -= inflated.size();
    }
    // A chunk may straddle two volumes, so nothing is decrypted until the segments are joined.
    // Each later segment begins with its own byte count and continuation flag.
    for (;;) {
      if (!cur.Has(payload_left)) return {"payload cut off", {}, {}};
      const uint8_t* p = cur.Take(payload_left);
      pieces.insert(pieces.end(), p, p + payload_left);
      if (continues == 0) break;
      if (!cur.Open(cur.volume + 1, r.headers) || !cur.Has(8)) return {"continuation volume missing", {}, {}};
      const uint8_t* seg = cur.Take(8);
      payload_left = L32(seg);
      continues = L32(seg + 4);
    }
    if (!stream) {
      std::size_t at = 0;
      while (plain_left > 0) {
        std::size_t plain = plain_left < 40960 ? plain_left : 40960;
        // A multiple of 16 keeps its size; other sizes fill up the last block and add one byte.
        // With 40970 bytes left the chunks are 40960 and 10, stored as 40960 and 17.
        std::size_t enc = plain % 16 ? plain - plain % 16 + 17 : plain;
        if (at + enc > pieces.size() || !Decrypt(key, pieces.data() + at, enc, e.data))
          return {"raw chunk does not decrypt", {}, {}};
        at += enc;
        plain_left -= plain;
      }
      if (at != pieces.size()) return {"payload has extra bytes", {}, {}};
    } else {
      if (pieces.size() < 8) return {"no stream trailer", {}, {}};
      std::size_t body = pieces.size() - 8;
      std::vector<uint8_t> compressed;
      for (std::size_t at = 0; at < body;) {
        std::size_t enc = body - at >= 40960 ? 40960 : body - at;
        if (!Decrypt(key, pieces.data() + at, enc, compressed))
          return {"stream piece does not decrypt", {}, {}};
        at += enc;
      }
      if (!Inflate(compressed, e.data)) return {"stream does not inflate", {}, {}};
      // The trailer holds the CRC-32 of the plain data, then its size modulo 2^32.
      uint32_t crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
      if (L32(&pieces[body]) != crc || L32(&pieces[body + 4]) != static_cast<uint32_t>(e.data.size()))
        return {"stream trailer does not match", {}, {}};
    }
    r.entries.push_back(std::move(e));
  }
  if (cur.pos != cur.end) return {"bytes after the last entry", {}, {}};
  if (cur.volume + 1 != cur.files.size()) return {"unused volumes", {}, {}};
  return r;
}

}  // namespace zk::test
