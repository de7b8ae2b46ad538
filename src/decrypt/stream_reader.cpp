#include "decrypt/stream_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "cipher/adler32.h"
#include "cipher/zlib10.h"
#include "format/path_helpers.h"
#include "platform/secure_memory.h"
#include "progress/progress.h"
#include "wipe/delete_folders.h"

namespace zk::decrypt {

using format::Load32;

// The trailer after an entry's stream: CRC-32 and length, both 32-bit.
inline constexpr std::size_t kStreamTrailerSize = 8;
// Cipher bytes that may follow a full piece in the last volume: the count byte of the
// padded framing (at most 15 filler-bearing bytes) before the trailer.
inline constexpr std::size_t kMaxSpill = 15 + kStreamTrailerSize;

struct StreamDecoder::State {
  z_stream z{};
  bool z_ready = false;
  std::vector<uint8_t> raw = std::vector<uint8_t>(kInputBufferSize);  // a piece, when the set does not read ahead
  std::vector<uint8_t> plain = std::vector<uint8_t>(kInputBufferSize);
  std::size_t pos = 0, len = 0;  // unread plaintext in `plain`
  uint8_t header[2] = {};
  std::size_t header_have = 0;
  bool stream_end = false;
  uint8_t adler_bytes[4] = {};
  std::size_t adler_have = 0;
  bool final_seen = false;  // the piece holding the trailer was read
  uint8_t trailer[kStreamTrailerSize] = {};
  uint32_t crc = 0, adler = 1;
  uint64_t count = 0;
  bool done = false, failed = false;
};

StreamDecoder::StreamDecoder() : s_(std::make_unique<State>()) {
  s_->z_ready = inflateInit2(&s_->z, -15) == Z_OK;
}

StreamDecoder::~StreamDecoder() {
  if (s_->z_ready) inflateEnd(&s_->z);
  platform::SecureZero(s_->plain.data(), s_->plain.size());
}

bool StreamDecoder::Reset() {
  State& s = *s_;
  if (!s.z_ready || inflateReset(&s.z) != Z_OK) return false;
  s.pos = s.len = 0;
  s.header_have = s.adler_have = 0;
  s.stream_end = s.final_seen = s.done = s.failed = false;
  s.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  s.adler = 1;
  s.count = 0;
  return true;
}

int32_t StreamDecoder::FetchPiece(const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor,
                                  DecryptContext& ctx) {
  State& s = *s_;
  while (cursor.left == 0) {
    // The entry's payload ends here: a damaged container unless it continues.
    if (!cursor.continues || !set.MoreVolumes()) return kFailed;
    format::SegmentHeader seg;
    if (int32_t rc = set.Next(&seg)) return rc;
    cursor.left = seg.payload;
    cursor.continues = seg.continues;
  }
  std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(cursor.left, format::kPieceSize));
  if (!cursor.continues) {
    // In the entry's last volume a short rest (count byte and trailer) goes with this piece.
    uint64_t rest = cursor.left - n;
    if (rest > 0 && rest <= kMaxSpill) n += static_cast<std::size_t>(rest);
  }
  const uint8_t* raw = nullptr;
  if (!set.ReadInPlace(n, s.raw.data(), &raw)) return kFailed;
  cursor.left -= n;
  ctx.bytes_since_step += static_cast<uint32_t>(n);
  std::size_t cipher_len = n;
  if (!cursor.continues && cursor.left == 0) {
    if (n < kStreamTrailerSize) return kWrongPassword;
    cipher_len -= kStreamTrailerSize;
    std::memcpy(s.trailer, raw + cipher_len, kStreamTrailerSize);
    s.final_seen = true;
  }
  std::size_t m = cipher_len;
  if (m && !keys.Decrypt(raw, s.plain.data(), &m)) return kWrongPassword;
  s.pos = 0;
  s.len = m;
  return kOk;
}

bool StreamDecoder::Verify() {
  State& s = *s_;
  if (s.pos != s.len) return false;  // bytes after the stream's end
  uint32_t stored_adler = uint32_t(s.adler_bytes[0]) << 24 | uint32_t(s.adler_bytes[1]) << 16 |
                          uint32_t(s.adler_bytes[2]) << 8 | s.adler_bytes[3];
  return stored_adler == s.adler && Load32(s.trailer) == s.crc &&
         Load32(s.trailer + 4) == static_cast<uint32_t>(s.count);
}

int64_t StreamDecoder::Read(const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor, uint8_t* out,
                            DecryptContext& ctx) {
  State& s = *s_;
  if (s.failed) return kWrongPassword;
  if (s.done) return 0;
  std::size_t produced = 0;
  auto fail = [&](int32_t rc) -> int64_t {
    s.failed = true;
    return rc;
  };
  while (produced < kRoundSize && !(s.stream_end && s.adler_have == 4)) {
    if (s.pos == s.len) {
      if (s.final_seen) return fail(kWrongPassword);  // the data ends inside the stream
      if (int32_t rc = FetchPiece(keys, set, cursor, ctx)) return fail(rc);
      continue;
    }
    if (s.header_have < 2) {
      s.header[s.header_have++] = s.plain[s.pos++];
      if (s.header_have == 2 && !cipher::Zlib10HeaderValid(s.header[0], s.header[1])) return fail(kWrongPassword);
      continue;
    }
    if (s.stream_end) {
      s.adler_bytes[s.adler_have++] = s.plain[s.pos++];
      continue;
    }
    s.z.next_in = s.plain.data() + s.pos;
    s.z.avail_in = static_cast<uInt>(s.len - s.pos);
    s.z.next_out = out + produced;
    s.z.avail_out = static_cast<uInt>(kRoundSize - produced);
    int zr = inflate(&s.z, Z_NO_FLUSH);
    std::size_t used = (s.len - s.pos) - s.z.avail_in;
    std::size_t made = (kRoundSize - produced) - s.z.avail_out;
    s.pos += used;
    if (zr == Z_STREAM_END) {
      s.stream_end = true;
    } else if (zr != Z_OK && !(zr == Z_BUF_ERROR && (used || made))) {
      return fail(kWrongPassword);
    }
    s.crc = static_cast<uint32_t>(crc32(s.crc, out + produced, static_cast<uInt>(made)));
    s.adler = cipher::Adler32(s.adler, out + produced, made);
    s.count += made;
    produced += made;
  }
  if (s.stream_end && s.adler_have == 4) {
    // The trailer may sit alone at the start of a later piece.
    if (!s.final_seen && s.pos == s.len) {
      if (int32_t rc = FetchPiece(keys, set, cursor, ctx)) return fail(rc);
    }
    if (!s.final_seen || !Verify()) return fail(kWrongPassword);
    s.done = true;
  }
  return static_cast<int64_t>(produced);
}

int32_t ReadStreamEntries(const EntryKeys& keys, VolumeSet& set, const std::u16string& base, DecryptContext& ctx,
                          ZkRestoreInfo* info) {
  StreamDecoder decoder;
  std::vector<std::u16string> created;
  for (;;) {
    EntryHead e;
    int32_t r = ReadEntryHead(set, ctx.version, e);
    if (r == 0) break;
    if (r < 0) return kFailed;
    std::u16string relative;
    if (!EntryRelativePath(e.name, &relative)) return kFailed;
    std::u16string dest = Destination(base, relative);
    ctx.entries_restored = std::min<uint32_t>(ctx.entries_restored + 1, 5);
    if (!NoLinksOnTheWay(base, relative) || !format::MakeFolderChain(dest, &created)) {
      wipe::RemoveCreatedFolders(&created);
      return kFailed;
    }
    bool existed = format::ExistFile(dest) != 0;
    if (e.record.size == 0) {
      if (existed && !platform::IsDirectory(dest)) (void)platform::DeleteFile(dest);
      auto f = CreateRestoredFile(dest);
      if (!f || !f->Close() || !RestoreTimesAndAttributes(dest, e.record)) return kFailed;
      continue;
    }
    ctx.restored_path = dest;
    PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
    if (cursor.left == 0 && !cursor.continues) return kFailed;
    if (!decoder.Reset()) return kFailed;
    // Rounds are decoded straight into the write batch. The first one is held back until
    // the overwrite question is answered and the file is open.
    platform::File file;
    BatchedOutput batch(file, ctx.write_batch);
    // Once the file is open every way out writes what was restored; a failing write then
    // decides the result, as it came first.
    auto finish = [&batch](int32_t rc) -> int32_t {
      if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
      return rc;
    };
    bool first = true;
    for (;;) {
      if (auto w = batch.Reserve(kRoundSize); !w) return WriteFailure(w.error());
      int64_t n = decoder.Read(keys, set, cursor, batch.End(), ctx);
      if (n < 0) {
        if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
        if (n == kWrongPassword) wipe::RemoveCreatedFolders(&created);
        return static_cast<int32_t>(n);
      }
      if (first) {
        first = false;
        if (ctx.overwrite_mode != kOverwriteAll && existed) {
          int32_t rc = AskOverwrite(ctx, dest);
          if (rc == kDeclined) ctx.delete_mode = 0;
          if (rc) return rc;
        }
        if (existed && !platform::IsDirectory(dest)) (void)platform::DeleteFile(dest);
        auto opened = CreateRestoredFile(dest);
        if (!opened) return kFailed;
        file = std::move(*opened);
      }
      batch.Commit(static_cast<std::size_t>(n));
      if (n < static_cast<int64_t>(kRoundSize)) break;
      if (ctx.bytes_since_step >= format::kPieceSize) {
        if (!EnsureJobProgress(ctx)) return finish(kFailed);
        progress::SetProgressText(JobProgress(), dest);
        progress::StepProgress(JobProgress());
        if (progress::IsCancelled(JobProgress())) return finish(kCancelled);
        ctx.bytes_since_step = 0;
      }
    }
    if (auto w = batch.Flush(); !w) return WriteFailure(w.error());
    if (auto c = file.Close(); !c) return WriteFailure(c.error());
    if (!RestoreTimesAndAttributes(dest, e.record)) return kFailed;
  }
  if (info && ctx.disguised && Load32(info->bytes + kRestoreExtractFlag) != 0 &&
      ExtractDisguiseImage(set, ctx) != kOk)
    return kFailed;
  return kOk;
}

}  // namespace zk::decrypt
