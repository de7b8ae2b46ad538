/*
 * Walks an open container entry by entry and either shows each entry to the host, as tree nodes
 * and a message to its window, or extracts the entries whose names are selected. ListOrExtract
 * opens the container, makes the keys when there is a password and drives one Run over all
 * entries. The entries are read in sequence from one VolumeSet, so Consume or Extract must use up
 * an entry's data before the next head is read. The shared context remembers whether any data has
 * decoded yet, which separates a wrong password from damage. DecodeEntryBlock works the other way
 * and turns a block given to the host back into fields.
 */
#include "decrypt/list_extract.h"

#include <algorithm>
#include <cstring>

#include "decrypt/container_reader.h"
#include "decrypt/restored_file.h"
#include "decrypt/stream_reader.h"
#include "format/path_helpers.h"
#include "format/restored_files.h"
#include "platform/global_memory.h"
#include "platform/strings.h"
#include "progress/host.h"
#include "progress/progress.h"
#include "wipe/delete_folders.h"

namespace zk::decrypt {
namespace {

inline constexpr std::size_t kEntryBlockSize = 1079;
// Longer parts of a name are cut to this many characters in the trees only; the entry block and
// the extraction use the name as read.
inline constexpr std::size_t kMaxNodeText = 260;

// Folds ASCII letters only, so names that differ in the case of other letters stay different.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// The entry block handed to the host: the record, then the name as a wide string.
ZkGlobal MakeEntryBlock(const EntryHead& e) {
  ZkGlobal block = platform::GlobalAlloc(kEntryBlockSize);
  if (!block) return nullptr;
  auto* p = static_cast<uint8_t*>(platform::GlobalLock(block));
  std::memcpy(p, e.raw.data(), e.raw.size());
  // Cuts a long name so that at least one 16-bit unit stays free behind it; DecodeEntryBlock stops
  // at a zero unit or at the end of the block.
  std::size_t chars = std::min(e.name.size(), (kEntryBlockSize - format::kEntryRecordSize) / 2 - 1);
  for (std::size_t i = 0; i < chars; ++i) format::Store16(p + format::kEntryRecordSize + 2 * i, e.name[i]);
  platform::GlobalUnlock(block);
  return block;
}

}  // namespace

bool DecodeEntryBlock(ZkGlobal block, ZkListedEntry* out) {
  const std::size_t size = platform::GlobalSize(block);
  const auto* p = static_cast<const uint8_t*>(platform::GlobalLock(block));
  if (!p) return false;
  // The least that counts as a block is a whole record and one unit of name.
  if (size < format::kEntryRecordSize + 2) {
    platform::GlobalUnlock(block);
    return false;
  }
  format::EntryRecord r = format::EntryRecord::Decode(p);
  out->size = r.size;
  out->attributes = r.attributes;
  out->created = r.creation_time;
  out->accessed = r.access_time;
  out->modified = r.write_time;
  // One place is held back, so the closing zero fits even when the name fills the array.
  const std::size_t room = sizeof out->name / sizeof out->name[0] - 1;
  std::size_t i = 0;
  // Both bytes of a unit must lie inside the block, hence the test on the second one, at 2 * i +
  // 1.
  for (; i < room && format::kEntryRecordSize + 2 * i + 1 < size; ++i) {
    char16_t c = static_cast<char16_t>(format::Load16(p + format::kEntryRecordSize + 2 * i));
    if (!c) break;
    out->name[i] = c;
  }
  out->name[i] = 0;
  platform::GlobalUnlock(block);
  return true;
}

namespace {

// Enters the entry's folders into both trees and its file into the first.
void MakeTreeEntry(const ZkListContext& lc, const std::u16string& name, ZkGlobal block) {
  // The first tree is filled from its root, the second from the node the caller chose.
  ZkHostNode node1 = 0, node2 = lc.tree2_parent;
  std::size_t pos = 0;
  for (;;) {
    // The name "a\b\c.txt" enters "a" and "b" into both trees, then "c.txt" into the first tree
    // only, and the walk ends there.
    std::size_t end = name.find(u'\\', pos);
    std::u16string part = name.substr(pos, end == std::u16string::npos ? std::u16string::npos : end - pos);
    if (part.size() > kMaxNodeText) part.resize(kMaxNodeText);
    if (end == std::u16string::npos) {
      // When the name is already there, the node keeps the block of the earlier entry.
      if (!progress::FindTreeChild(lc.tree1, node1, part))
        progress::InsertTreeChild(lc.tree1, node1, part, reinterpret_cast<intptr_t>(block), -1, -1);
      return;
    }
    ZkHostNode f1 = progress::FindTreeChild(lc.tree1, node1, part);
    // Folder nodes carry 0 where file nodes carry their entry block, which tells the two apart in
    // the first tree.
    if (!f1) f1 = progress::InsertTreeChild(lc.tree1, node1, part, 0, -1, -1);
    ZkHostNode f2 = progress::FindTreeChild(lc.tree2, node2, part);
    if (!f2) {
      // This record ties the folder in the second tree to its node in the first, so that the host
      // can get from one to the other.
      ZkGlobal data = platform::GlobalAlloc(sizeof(ZkListFolderData));
      if (data) {
        auto* rec = static_cast<ZkListFolderData*>(platform::GlobalLock(data));
        rec->kind = ZK_LIST_FOLDER_KIND;
        rec->tree1 = lc.tree1;
        rec->node1 = f1;
        platform::GlobalUnlock(data);
      }
      f2 = progress::InsertTreeChild(lc.tree2, node2, part, reinterpret_cast<intptr_t>(data), lc.image,
                                     lc.selected_image);
      // After a successful insertion the node refers to the record, so it is freed here only when
      // there is no node.
      if (!f2 && data) platform::GlobalFree(data);
    }
    node1 = f1;
    node2 = f2;
    pos = end + 1;
  }
}

// One listing or extraction run over an open container.
class Run {
 public:
  // Keeps references and a bare pointer: the set, the context and the keys must outlive the run.
  // Null keys mean that data can be skipped but not decoded.
  Run(VolumeSet& set, DecryptContext& ctx, const EntryKeys* keys, bool stream)
      : set_(set), ctx_(ctx), keys_(keys), stream_(stream) {}

  // Reads past an entry's data without writing. A key decodes it, so that a wrong password
  // shows; without one only the bytes are skipped.
  int32_t Consume(const EntryHead& e) {
    if (e.record.size == 0) return kOk;
    if (stream_) {
      PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
      // The size is above zero here, so an entry without any payload contradicts itself.
      if (cursor.left == 0 && !cursor.continues)
        return Damaged(set_, e.name, "an entry with data holds none");
      if (!keys_) return SkipPayload(set_, cursor.left, cursor.continues);
      if (!decoder_.Reset()) return kFailed;
      for (;;) {
        int64_t n = decoder_.Read(*keys_, set_, cursor, out_.data(), ctx_);
        if (n < 0) return LookFurther(StreamFailure(n, decoder_, set_, e, ctx_), e, cursor);
        // A round that is not full is the last. Data of exactly two rounds therefore takes three
        // reads, the third returning 0.
        if (n < static_cast<int64_t>(kRoundSize)) break;
      }
      // Set once the stream has decoded to its end; from then on a first piece that fails to
      // decode is no longer examined as a possible wrong password.
      ctx_.key_shown = true;
      if (decoder_.Produced() != e.record.size)
        return Damaged(set_, e.name, "the bytes the entry decodes to differ from the size it declares");
      return kOk;
    }
    if (keys_) {
      int32_t rc = DecodeHeadChunk(set_, *keys_, head_, &ctx_.key_shown);
      if (rc) return LookFurther(NameDamagedEntry(e, rc), e, {e.record.payload, e.record.continues});
    } else {
      // Without a key the first piece is passed by its length byte, which must be in range before
      // that many bytes are skipped.
      uint8_t length = 0;
      if (!set_.ReadExact(&length, 1))
        return Damaged(set_, e.name, "cut short before an entry's first piece");
      if (length < format::kMinHeadChunk || length > format::kMaxHeadChunk)
        return Damaged(set_, e.name, "an entry's first piece has the length " + std::to_string(length));
      if (!set_.Skip(length) || set_.PastEnd())
        return Damaged(set_, e.name, "cut short inside an entry's first piece");
    }
    // Without decrypting the chunks, their amount still has to be what the size asks for.
    uint64_t skipped = 0;
    int32_t rc = SkipPayload(set_, e.record.payload, e.record.continues, &skipped);
    // Without a key the size of the decoded head is worked out: an entry shorter than kHeadBytes
    // lies wholly in its head, and a longer one fills it.
    const uint64_t head = keys_ ? head_.size() : std::min<uint64_t>(e.record.size, format::kHeadBytes);
    if (rc == kOk && skipped != format::ChunkedPayloadSize(e.record.size, head))
      rc = Damaged(set_, e.name, "the entry's data is not as long as its size asks for");
    return NameDamagedEntry(e, rc);
  }

  // Restores a selected entry to dest (below base, when base is not empty). The file is
  // written beside dest and moved over it once whole.
  int32_t Extract(const EntryHead& e, const std::u16string& dest, const std::u16string& base) {
    // Comes before the key check because an empty entry has nothing to decode and can be restored
    // without a password.
    if (e.record.size == 0) return RestoreEmptyFile(dest, base, e.record) == kOk ? kOk : kFailed;
    if (!keys_) return kWrongPassword;
    platform::OutputFile output;
    platform::File& file = output.file();
    // Called only after the first piece has decoded, so that a wrong password neither creates an
    // output file nor opens the progress window.
    auto start = [&]() -> int32_t { return StartRestoredFile(dest, base, &output) == kOk ? kOk : kFailed; };
    if (stream_) {
      PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
      if (!decoder_.Reset()) return kFailed;
      bool first = true;
      for (;;) {
        int64_t n = decoder_.Read(*keys_, set_, cursor, out_.data(), ctx_);
        if (n < 0) return LookFurther(StreamFailure(n, decoder_, set_, e, ctx_), e, cursor);
        if (first) {
          first = false;
          if (int32_t rc = start()) return rc;
          if (int32_t rc = Window(dest)) return rc;
        }
        if (n && !file.Write(out_.data(), static_cast<std::size_t>(n))) return kFailed;
        if (n < static_cast<int64_t>(kRoundSize)) break;
        // Cancelling is looked at once per piece of data, not in each round; leaving here drops
        // the output uncommitted.
        if (ctx_.bytes_since_step >= format::kPieceSize) {
          progress::StepProgress(JobProgress());
          if (progress::IsCancelled(JobProgress())) return kCancelled;
          ctx_.bytes_since_step = 0;
        }
      }
      ctx_.key_shown = true;
      if (decoder_.Produced() != e.record.size)
        return Damaged(set_, e.name, "the bytes the entry decodes to differ from the size it declares");
    } else {
      if (int32_t rc = DecodeHeadChunk(set_, *keys_, head_, &ctx_.key_shown))
        return LookFurther(NameDamagedEntry(e, rc), e, {e.record.payload, e.record.continues});
      if (int32_t rc = start()) return rc;
      if (!file.Write(head_.data(), head_.size())) return kFailed;
      if (int32_t rc = Window(dest)) return rc;
      int32_t rc = CopyRawChunks(set_, *keys_, e.record.payload, e.record.continues, file, ctx_, in_, plain_);
      // The head was written here and not by CopyRawChunks, so its bytes are added before
      // CheckChunkedEntry compares the amounts.
      ctx_.entry_head = head_.size();
      ctx_.entry_plain += head_.size();
      if (rc == kOk) rc = CheckChunkedEntry(set_, e, ctx_);
      if (rc == kDiskFull) rc = kFailed;  // this export has no disk-full code
      if (rc) return NameDamagedEntry(e, rc);
    }
    // The only place where the output takes its final name; each earlier return leaves whatever
    // stood at dest as it was.
    return FinishRestoredFile(output, e.record) == kOk ? kOk : kFailed;
  }

 private:
  // A first piece that looked like a wrong password before anything had shown the password
  // right: damage when the next entry with data decodes. `rest`: the entry's payload left.
  int32_t LookFurther(int32_t rc, const EntryHead& e, PayloadCursor rest) {
    if (rc != kWrongPassword || DamageNoted() || ctx_.key_shown || !keys_) return rc;
    // Taken before the search, which reads on and may move to another volume.
    const std::u16string where = set_.CurrentPath();
    if (LaterEntryShowsKey(set_, *keys_, ctx_.version, stream_, rest))
      format::NoteFailure(
          format::FailureKind::kDamaged, where, e.name,
          "an entry's first piece does not decode, though a later entry shows the password is right");
    // The code stays kWrongPassword even when damage was noted; ListOrExtract looks at the note
    // and then does not count an attempt.
    return rc;
  }

  int32_t Window(const std::u16string& dest) {
    ctx_.restored_path = dest;
    if (!EnsureJobProgress(ctx_)) return kFailed;
    progress::SetProgressText(JobProgress(), dest);
    return kOk;
  }

  VolumeSet& set_;
  DecryptContext& ctx_;
  const EntryKeys* keys_;
  bool stream_;
  // The decoder and buffers are made once and reused for each entry. The stream layout uses
  // decoder_ and out_, the chunked one in_, plain_ and head_.
  StreamDecoder decoder_;
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kRoundSize);
  std::vector<uint8_t> in_ = std::vector<uint8_t>(kInputBufferSize);
  std::vector<uint8_t> plain_ = std::vector<uint8_t>(kInputBufferSize);
  std::vector<uint8_t> head_;
};

// Where a selected entry goes (and the folder it lies below, empty for a file the caller
// named), or false when its name may not be written there (after the message that says why).
bool ExtractDestination(const std::u16string& container, const std::u16string* out, const ZkListContext& lc,
                        const std::u16string& name, std::u16string* dest, std::u16string* base_out) {
  std::u16string relative;
  base_out->clear();
  // The stored name becomes a path below a folder only in the first two forms; a file the
  // caller named takes the entry under that name, whatever it is called.
  const bool named_by_caller = out && (out->empty() || !platform::IsPathSeparator(out->back()));
  if (!named_by_caller && !format::CheckRestorableName(name)) return false;
  if (!out) {
    if (!EntryRelativePath(name, &relative)) return false;
    std::u16string base = ContainerFolder(container);
    *dest = base + relative;
    *base_out = base;
    return NoLinksTowards(base, relative, *dest);
  }
  if (!out->empty() && platform::IsPathSeparator(out->back())) {
    std::size_t cut = 0;
    // The first selected item serves as the prefix to cut: with "docs\" (5 characters) there,
    // "docs\a.txt" lands in the folder as "a.txt". A name no longer than the prefix leaves nothing
    // to write and fails.
    if (lc.selection && lc.selection->count > 0 && lc.selection->items[0])
      cut = std::char_traits<char16_t>::length(lc.selection->items[0]);
    if (cut >= name.size() || !EntryRelativePath(std::u16string_view(name).substr(cut), &relative))
      return false;
    std::u16string base = AbsoluteFolder(*out);
    *dest = base + relative;
    *base_out = base;
    return NoLinksTowards(base, relative, *dest);
  }
  *dest = AbsoluteFolder(*out);
  return true;
}

// Compares whole names without regard to ASCII case, so selecting a folder does not select what
// lies below it. Without a selection nothing matches.
bool Selected(const ZkListContext& lc, const std::u16string& name) {
  if (!lc.selection) return false;
  for (int32_t i = 0; i < lc.selection->count; ++i)
    if (lc.selection->items[i] && SameName(lc.selection->items[i], name)) return true;
  return false;
}

}  // namespace

int32_t ListOrExtract(std::u16string& path, const std::u16string* output_folder, ZkListContext& lc) {
  format::ClearFailure();
  DecryptContext ctx;
  ctx.password = lc.password;
  ctx.delete_mode = lc.delete_mode;
  // A disguised container (a single picture or a set of them) is read behind its pictures, as
  // the decryption jobs read it.
  if (format::IsDisguisedContainer(path)) {
    ctx.disguised = true;
    ctx.disguise_offset = format::ReadDisguiseOffset(path);
  }
  VolumeSet set;
  OpenedHeader opened;
  int32_t rc = OpenContainer(path, ctx, true, set, opened);
  if (rc) return rc;
  std::memcpy(lc.header, ctx.header.data(), sizeof lc.header);
  lc.predicted_volumes = format::Load32(&set.header[format::kOffPredicted]);
  lc.version = ctx.version;
  auto size = platform::GetFileSize(path);
  uint64_t steps = size ? *size / format::kPieceSize : 0;
  // A container below one piece, or one whose size cannot be read, gets a range of 2.
  ctx.progress_range = steps < 1 ? 2 : static_cast<int32_t>(std::min<uint64_t>(steps, INT32_MAX));
  lc.progress_range = ctx.progress_range;
  DestroyJobProgress();

  EntryKeys keys;
  // A null password is allowed: entries are then listed or skipped undecoded, and only extracting
  // an entry with data gives kWrongPassword.
  bool have_key = lc.password != nullptr;
  if (have_key && !keys.Make(lc.password, ctx.version)) return kFailed;
  bool stream = format::Load32(&set.header[format::kOffLayout]) != 0;
  Run run(set, ctx, have_key ? &keys : nullptr, stream);
  std::vector<std::u16string> created;
  rc = kOk;
  uint32_t entries = 0;
  bool ended = false;
  for (;;) {
    EntryHead e;
    int32_t r = ReadEntryHead(set, ctx.version, e);
    // Noted apart from rc, as the entry count may be checked only when the walk got to the end of
    // the entries.
    if (r == 0) {
      ended = true;
      break;
    }
    if (r < 0) {
      rc = kFailed;
      break;
    }
    ++entries;
    if (lc.mode == 0) {
      lc.found = 0;
      lc.has_backslash = e.name.find(u'\\') != std::u16string::npos;
      ZkGlobal block = MakeEntryBlock(e);
      if (!block) {
        rc = kFailed;
        break;
      }
      // The nodes are entered before the message goes out, so the window finds them in place. The
      // data is read only afterwards, so an entry with damaged data has already been shown.
      MakeTreeEntry(lc, e.name, block);
      progress::SendListEntry(lc.window, block);
      rc = run.Consume(e);
    } else {
      lc.found = Selected(lc, e.name);
      if (!lc.found) {
        rc = run.Consume(e);
      } else {
        std::u16string dest, base;
        if (!ExtractDestination(path, output_folder, lc, e.name, &dest, &base) ||
            !format::MakeFolderChain(dest, &created)) {
          rc = kFailed;
          break;
        }
        (void)platform::MakeFoldersPrivate(created);
        if (ctx.overwrite_mode != kOverwriteAll && format::ExistFile(dest)) {
          rc = AskOverwrite(ctx, dest);
          if (rc == kCancelled) break;
          if (rc == kDeclined) {
            // A declined entry was not restored, so deleting is switched off for this run and in
            // the caller's context too.
            ctx.delete_mode = lc.delete_mode = 0;
            EntryKeys* none = nullptr;
            // Without keys the declined data is passed over by length alone, with no decoding.
            Run skipper(set, ctx, none, stream);
            rc = skipper.Consume(e);
            if (rc) break;
            continue;
          }
        }
        rc = run.Extract(e, dest, base);
      }
    }
    if (rc == kWrongPassword) {
      // The attempt counts only when no damage was noted; otherwise the password may well be
      // right.
      if (!DamageNoted()) rc = CountWrongPassword(set, opened);
      // Takes away the folders made for the entry, which received no file.
      wipe::RemoveCreatedFolders(&created);
      break;
    }
    if (rc) break;
  }
  // Runs before the counter is put back, so a container whose entry count is wrong does not reset
  // it.
  if (rc == kOk && ended) rc = CheckEntryCount(set, entries);
  DestroyJobProgress();
  // A run that proved the password and keeps the container puts the counter back.
  if (rc == kOk && have_key) rc = ResetAttemptCounter(set, opened, ctx);
  return rc;
}

}  // namespace zk::decrypt
