#include "decrypt/list_extract.h"

#include <algorithm>
#include <cstring>

#include "decrypt/container_reader.h"
#include "decrypt/stream_reader.h"
#include "format/path_helpers.h"
#include "platform/global_memory.h"
#include "platform/strings.h"
#include "progress/host.h"
#include "progress/progress.h"
#include "wipe/delete_folders.h"

namespace zk::decrypt {
namespace {

inline constexpr std::size_t kEntryBlockSize = 1079;
inline constexpr uint32_t kFolderItemKind = 257;
inline constexpr std::size_t kMaxNodeText = 260;

static_assert(sizeof(ZkListFolderData) == 32, "the folder item record has a fixed size");

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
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
  std::size_t chars = std::min(e.name.size(), (kEntryBlockSize - format::kEntryRecordSize) / 2 - 1);
  for (std::size_t i = 0; i < chars; ++i) format::Store16(p + format::kEntryRecordSize + 2 * i, e.name[i]);
  platform::GlobalUnlock(block);
  return block;
}

// Enters the entry's folders into both trees and its file into the first.
void MakeTreeEntry(const ZkListContext& lc, const std::u16string& name, ZkGlobal block) {
  ZkHostNode node1 = 0, node2 = lc.tree2_parent;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = name.find(u'\\', pos);
    std::u16string part = name.substr(pos, end == std::u16string::npos ? std::u16string::npos : end - pos);
    if (part.size() > kMaxNodeText) part.resize(kMaxNodeText);
    if (end == std::u16string::npos) {
      if (!progress::FindTreeChild(lc.tree1, node1, part))
        progress::InsertTreeChild(lc.tree1, node1, part, reinterpret_cast<intptr_t>(block), -1, -1);
      return;
    }
    ZkHostNode f1 = progress::FindTreeChild(lc.tree1, node1, part);
    if (!f1) f1 = progress::InsertTreeChild(lc.tree1, node1, part, 0, -1, -1);
    ZkHostNode f2 = progress::FindTreeChild(lc.tree2, node2, part);
    if (!f2) {
      ZkGlobal data = platform::GlobalAlloc(sizeof(ZkListFolderData));
      if (data) {
        auto* rec = static_cast<ZkListFolderData*>(platform::GlobalLock(data));
        rec->kind = kFolderItemKind;
        rec->tree1 = static_cast<uint64_t>(lc.tree1);
        rec->node1 = static_cast<uint64_t>(f1);
        platform::GlobalUnlock(data);
      }
      f2 = progress::InsertTreeChild(lc.tree2, node2, part, reinterpret_cast<intptr_t>(data), lc.image,
                                     lc.selected_image);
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
  Run(VolumeSet& set, DecryptContext& ctx, const EntryKeys* keys, bool stream)
      : set_(set), ctx_(ctx), keys_(keys), stream_(stream) {}

  // Reads past an entry's data without writing. A key decodes it, so that a wrong password
  // shows; without one only the bytes are skipped.
  int32_t Consume(const EntryHead& e) {
    if (e.record.size == 0) return kOk;
    if (stream_) {
      PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
      if (!keys_) return SkipPayload(set_, cursor.left, cursor.continues);
      if (!decoder_.Reset()) return kFailed;
      for (;;) {
        int64_t n = decoder_.Read(*keys_, set_, cursor, out_.data(), ctx_);
        if (n < 0) return static_cast<int32_t>(n);
        if (n < static_cast<int64_t>(kRoundSize)) return kOk;
      }
    }
    if (keys_) {
      if (int32_t rc = DecodeHeadChunk(set_, *keys_, head_)) return rc;
    } else {
      uint8_t length = 0;
      if (!set_.file.ReadExact(&length, 1)) return kFailed;
      if (length < format::kMinHeadChunk || length > format::kMaxHeadChunk) return kFailed;
      if (!set_.file.Seek(length, platform::SeekFrom::kCurrent)) return kFailed;
    }
    return SkipPayload(set_, e.record.payload, e.record.continues);
  }

  // Restores a selected entry to dest.
  int32_t Extract(const EntryHead& e, const std::u16string& dest) {
    if (e.record.size == 0) {
      auto f = CreateRestoredFile(dest);
      if (!f || !f->Close() || !RestoreTimesAndAttributes(dest, e.record)) return kFailed;
      return kOk;
    }
    if (!keys_) return kWrongPassword;
    platform::File file;
    if (stream_) {
      PayloadCursor cursor{static_cast<uint32_t>(e.record.payload), e.record.continues};
      if (!decoder_.Reset()) return kFailed;
      bool first = true;
      for (;;) {
        int64_t n = decoder_.Read(*keys_, set_, cursor, out_.data(), ctx_);
        if (n < 0) return static_cast<int32_t>(n);
        if (first) {
          first = false;
          auto opened = CreateRestoredFile(dest);
          if (!opened) return kFailed;
          file = std::move(*opened);
          if (int32_t rc = Window(dest)) return rc;
        }
        if (n && !file.Write(out_.data(), static_cast<std::size_t>(n))) return kFailed;
        if (n < static_cast<int64_t>(kRoundSize)) break;
        if (ctx_.bytes_since_step >= format::kPieceSize) {
          progress::StepProgress(JobProgress());
          if (progress::IsCancelled(JobProgress())) return kCancelled;
          ctx_.bytes_since_step = 0;
        }
      }
    } else {
      if (int32_t rc = DecodeHeadChunk(set_, *keys_, head_)) return rc;
      auto opened = CreateRestoredFile(dest);
      if (!opened) return kFailed;
      file = std::move(*opened);
      if (!file.Write(head_.data(), head_.size())) return kFailed;
      if (int32_t rc = Window(dest)) return rc;
      int32_t rc = CopyRawChunks(set_, *keys_, e.record.payload, e.record.continues, file, ctx_, in_, plain_);
      if (rc == kDiskFull) rc = kFailed;  // this export has no disk-full code
      if (rc) return rc;
    }
    if (!file.Close() || !RestoreTimesAndAttributes(dest, e.record)) return kFailed;
    return kOk;
  }

 private:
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
  StreamDecoder decoder_;
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kRoundSize);
  std::vector<uint8_t> in_ = std::vector<uint8_t>(kInputBufferSize);
  std::vector<uint8_t> plain_ = std::vector<uint8_t>(kInputBufferSize);
  std::vector<uint8_t> head_;
};

// Where a selected entry goes, or false when its name may not be written there.
bool ExtractDestination(const std::u16string& container, const std::u16string* out, const ZkListContext& lc,
                        const std::u16string& name, std::u16string* dest) {
  std::u16string relative;
  if (!out) {
    if (!EntryRelativePath(name, &relative)) return false;
    std::u16string base = ContainerFolder(container);
    *dest = base + relative;
    return NoLinksOnTheWay(base, relative);
  }
  if (!out->empty() && out->back() == platform::kPathSeparator) {
    std::size_t cut = 0;
    if (lc.selection && lc.selection->count > 0 && lc.selection->items[0])
      cut = std::char_traits<char16_t>::length(lc.selection->items[0]);
    if (cut >= name.size() || !EntryRelativePath(std::u16string_view(name).substr(cut), &relative)) return false;
    std::u16string base = AbsoluteFolder(*out);
    *dest = base + relative;
    return NoLinksOnTheWay(base, relative);
  }
  *dest = AbsoluteFolder(*out);
  return true;
}

bool Selected(const ZkListContext& lc, const std::u16string& name) {
  if (!lc.selection) return false;
  for (int32_t i = 0; i < lc.selection->count; ++i)
    if (lc.selection->items[i] && SameName(lc.selection->items[i], name)) return true;
  return false;
}

}  // namespace

int32_t ListOrExtract(std::u16string& path, const std::u16string* output_folder, ZkListContext& lc) {
  DecryptContext ctx;
  ctx.password = lc.password;
  ctx.delete_mode = lc.delete_mode;
  VolumeSet set;
  OpenedHeader opened;
  int32_t rc = OpenContainer(path, ctx, false, set, opened);
  if (rc) return rc;
  std::memcpy(lc.header, ctx.header.data(), sizeof lc.header);
  lc.predicted_volumes = format::Load32(&set.header[format::kOffPredicted]);
  lc.version = ctx.version;
  auto size = platform::GetFileSize(path);
  uint64_t steps = size ? *size / format::kPieceSize : 0;
  ctx.progress_range = steps < 1 ? 2 : static_cast<int32_t>(std::min<uint64_t>(steps, INT32_MAX));
  lc.progress_range = ctx.progress_range;
  DestroyJobProgress();

  EntryKeys keys;
  bool have_key = lc.password != nullptr;
  if (have_key && !keys.Make(lc.password, ctx.version)) return kFailed;
  bool stream = format::Load32(&set.header[format::kOffLayout]) != 0;
  Run run(set, ctx, have_key ? &keys : nullptr, stream);
  std::vector<std::u16string> created;
  rc = kOk;
  for (;;) {
    EntryHead e;
    int32_t r = ReadEntryHead(set.file, ctx.version, e);
    if (r == 0) break;
    if (r < 0) {
      rc = kFailed;
      break;
    }
    if (lc.mode == 0) {
      lc.found = 0;
      lc.has_backslash = e.name.find(u'\\') != std::u16string::npos;
      ZkGlobal block = MakeEntryBlock(e);
      if (!block) {
        rc = kFailed;
        break;
      }
      MakeTreeEntry(lc, e.name, block);
      progress::SendListEntry(lc.window, block);
      rc = run.Consume(e);
    } else {
      lc.found = Selected(lc, e.name);
      if (!lc.found) {
        rc = run.Consume(e);
      } else {
        std::u16string dest;
        if (!ExtractDestination(path, output_folder, lc, e.name, &dest) || !format::MakeFolderChain(dest, &created)) {
          rc = kFailed;
          break;
        }
        if (ctx.overwrite_mode != kOverwriteAll && format::ExistFile(dest)) {
          rc = AskOverwrite(ctx, dest);
          if (rc == kCancelled) break;
          if (rc == kDeclined) {
            ctx.delete_mode = lc.delete_mode = 0;
            EntryKeys* none = nullptr;
            Run skipper(set, ctx, none, stream);
            rc = skipper.Consume(e);
            if (rc) break;
            continue;
          }
        }
        rc = run.Extract(e, dest);
      }
    }
    if (rc == kWrongPassword) {
      rc = CountWrongPassword(set, opened);
      wipe::RemoveCreatedFolders(&created);
      break;
    }
    if (rc) break;
  }
  DestroyJobProgress();
  // A run that proved the password and keeps the container puts the counter back.
  if (rc == kOk && have_key) rc = ResetAttemptCounter(set, opened, ctx);
  return rc;
}

}  // namespace zk::decrypt
