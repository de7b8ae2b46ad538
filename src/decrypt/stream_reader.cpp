#include "decrypt/stream_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "cipher/adler32.h"
#include "cipher/zlib10.h"
#include "decrypt/restored_file.h"
#include "format/path_helpers.h"
#include "format/restored_files.h"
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
  std::vector<uint8_t> raw =
      std::vector<uint8_t>(kInputBufferSize);  // a piece, when the set does not read ahead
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
    if (!cursor.continues) return Damaged(set, {}, "an entry's data ends before its stream does");
    if (!set.MoreVolumes()) return Damaged(set, {}, "an entry goes on after the set's last volume");
    format::SegmentHeader seg;
    if (int32_t rc = set.Next(&seg, cursor.continues)) return rc;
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
  if (!set.ReadInPlace(n, s.raw.data(), &raw))
    return Damaged(set, {}, "the volume ends inside an entry's data");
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
  // The count byte is stored in the clear: one above 15 is damage whatever the password.
  if (cipher_len % 16 && raw[cipher_len - 1] > 15) {
    Damaged(set, {}, "a piece has a bad count byte");
    return kWrongPassword;
  }
  if (m && !keys.Decrypt(raw, s.plain.data(), &m)) return kWrongPassword;
  if (!keys.FillerIsZero(s.plain.data(), m, cipher_len)) return kWrongPassword;
  s.pos = 0;
  s.len = m;
  return kOk;
}

bool StreamDecoder::KeyShown() const {
  return s_->header_have == 2 && s_->header[0] == cipher::kZlib10Cmf &&
         s_->header[1] == cipher::kZlib10FlgLevel6;
}

uint64_t StreamDecoder::Produced() const { return s_->count; }

int32_t StreamFailure(int64_t rc, const StreamDecoder& decoder, const VolumeSet& set, const EntryHead& e,
                      DecryptContext& ctx) {
  if (rc == kWrongPassword && (decoder.KeyShown() || ctx.key_shown))
    Damaged(set, e.name, "an entry's data does not decode, though the password is right");
  return NameDamagedEntry(e, static_cast<int32_t>(rc));
}

bool LaterEntryShowsKey(VolumeSet& set, const EntryKeys& keys, uint8_t version, bool stream,
                        PayloadCursor rest) {
  const format::FailureRecord saved = format::LastFailure();
  format::ClearFailure();
  bool shown = false;
  if (SkipPayload(set, rest.left, rest.continues) == kOk) {
    for (;;) {
      EntryHead e;
      if (ReadEntryHead(set, version, e) != 1) break;
      if (e.record.size == 0) continue;
      if (stream) {
        StreamDecoder decoder;
        DecryptContext scratch;
        std::vector<uint8_t> out(kRoundSize);
        PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
        shown = decoder.Reset() &&
                (decoder.Read(keys, set, cursor, out.data(), scratch) >= 0 || decoder.KeyShown());
        platform::SecureZero(out.data(), out.size());
      } else {
        std::vector<uint8_t> head;
        shown = DecodeHeadChunk(set, keys, head, nullptr) == kOk;
        platform::SecureZero(head.data(), head.size());
      }
      break;
    }
  }
  format::LastFailure() = saved;
  return shown;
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
      if (s.header_have == 2 && !cipher::Zlib10HeaderValid(s.header[0], s.header[1]))
        return fail(kWrongPassword);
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

int32_t ReadStreamEntries(const EntryKeys& keys, VolumeSet& set, const std::u16string& base,
                          DecryptContext& ctx, ZkRestoreInfo* info) {
  StreamDecoder decoder;
  DestinationFolders folders(base);
  std::vector<std::u16string> created;
  uint32_t entries = 0;
  for (;;) {
    EntryHead e;
    int32_t r = ReadEntryHead(set, ctx.version, e);
    if (r == 0) break;
    if (r < 0) return kFailed;
    ++entries;
    std::u16string relative;
    if (!format::CheckRestorableName(e.name) || !EntryRelativePath(e.name, &relative)) return kFailed;
    std::u16string dest = Destination(base, relative);
    ctx.entries_restored = std::min<uint32_t>(ctx.entries_restored + 1, 5);
    if (!folders.Prepare(relative, dest, &created)) {
      wipe::RemoveCreatedFolders(&created);
      return kFailed;
    }
    bool existed = folders.Exists(dest);
    if (e.record.size == 0) {
      // Replaces what is there without a question, as a whole.
      if (int32_t rc = folders.RestoreEmpty(dest, e.record)) return rc;
      continue;
    }
    ctx.restored_path = dest;
    PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
    if (cursor.left == 0 && !cursor.continues) return Damaged(set, e.name, "an entry with data holds none");
    if (!decoder.Reset()) return kFailed;
    // Rounds are decoded straight into the write batch. The first one is held back until
    // the overwrite question is answered and the file is open. The file is a temporary
    // beside dest, moved over it once whole; every way out before that leaves dest as it was.
    platform::OutputFile output;
    BatchedOutput batch(output.file(), ctx.write_batch);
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
        const std::u16string where = set.CurrentPath();
        if (n == kWrongPassword && !DamageNoted() && !decoder.KeyShown() && !ctx.key_shown &&
            LaterEntryShowsKey(set, keys, ctx.version, true, cursor))
          format::NoteFailure(
              format::FailureKind::kDamaged, where, e.name,
              "an entry's data does not decode, though a later entry shows the password is right");
        int32_t rc = StreamFailure(n, decoder, set, e, ctx);
        if (rc == kWrongPassword && !DamageNoted()) wipe::RemoveCreatedFolders(&created);
        return rc;
      }
      if (first) {
        first = false;
        if (ctx.overwrite_mode != kOverwriteAll && existed) {
          int32_t rc = AskOverwrite(ctx, dest);
          if (rc == kDeclined) ctx.delete_mode = 0;
          if (rc) return rc;
        }
        if (int32_t rc = folders.Start(dest, &output)) return rc;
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
    ctx.key_shown = true;
    // The trailer holds the size modulo 2^32 only; the record holds all of it. A file that
    // differs is dropped with its temporary, never moved over dest.
    if (decoder.Produced() != e.record.size)
      return Damaged(set, e.name,
                     std::to_string(decoder.Produced()) + " bytes restored of the " +
                         std::to_string(e.record.size) + " the entry declares");
    if (int32_t rc = FinishRestoredFile(output, e.record)) return rc;
  }
  if (int32_t rc = CheckEntryCount(set, entries)) return rc;
  if (info && ctx.disguised && Load32(info->bytes + kRestoreExtractFlag) != 0 &&
      ExtractDisguiseImage(set, ctx) != kOk)
    return kFailed;
  return kOk;
}

}  // namespace zk::decrypt
