#include "encrypt/encrypt_jobs.h"

#include <algorithm>
#include <climits>

#include "encrypt/folder_walk.h"
#include "encrypt/volume_writer.h"
#include "format/container_format.h"
#include "format/path_helpers.h"
#include "format/split_threshold.h"
#include "platform/file.h"
#include "platform/strings.h"
#include "progress/dialogs.h"
#include "progress/progress.h"
#include "progress/texts.h"
#include "selfextract/builder.h"
#include "service/list_store.h"
#include "wipe/delete_folders.h"

namespace zk::encrypt {
namespace {

using platform::kFileAttributeNormal;

// RestoreInfo fields read by the jobs.
constexpr std::size_t kInfoImagePath = 0;
constexpr std::size_t kInfoImageChars = 512;
constexpr std::size_t kInfoSplitMiB = 1024;
constexpr std::size_t kInfoDeleteImage = 1028;
constexpr uint64_t kMaxSplitMiB = 0xFFFF;  // the header keeps the split size in 16 bits

std::u16string InfoImagePath(const ZkRestoreInfo& info) {
  std::u16string out;
  for (std::size_t i = 0; i < kInfoImageChars; ++i) {
    char16_t ch = static_cast<char16_t>(info.bytes[kInfoImagePath + 2 * i] | info.bytes[kInfoImagePath + 2 * i + 1] << 8);
    if (ch == 0) break;
    out += ch;
  }
  return out;
}

int32_t InfoInt(const ZkRestoreInfo& info, std::size_t offset) {
  return static_cast<int32_t>(format::Load32(&info.bytes[offset]));
}

void Message(std::u16string_view text, int32_t icon) {
  progress::ShowMessageBox(text, progress::kProductCaption, icon, ZK_MB_OK);
}

// Closes the progress window when the job ends, whichever way.
struct ProgressGuard {
  progress::ProgressDialog* dialog = nullptr;
  ~ProgressGuard() {
    if (dialog) progress::DestroyProgress(dialog);
  }
};

void DeleteVolumes(const std::vector<std::u16string>& volumes, const std::u16string& container) {
  for (const auto& v : volumes) {
    (void)platform::SetFileAttributes(v, kFileAttributeNormal);
    (void)platform::DeleteFile(v);
  }
  if (platform::Exists(container) && !platform::IsDirectory(container)) {
    (void)platform::SetFileAttributes(container, kFileAttributeNormal);
    (void)platform::DeleteFile(container);
  }
}

}  // namespace

// The number of extra volumes predicted for an item of `size` bytes.
uint32_t PredictExtraVolumes(uint64_t size, uint64_t threshold, uint32_t image_length) {
  uint64_t q = size / (threshold - image_length);
  if (q != 0 && size % threshold == 0) --q;
  return static_cast<uint32_t>(std::min<uint64_t>(q, UINT32_MAX - 1));
}

// Writes the final header into the first volume: the actual number of extra volumes.
bool RewriteFirstHeader(const std::u16string& first, EncryptContext& c, uint32_t image_length) {
  format::HeaderBytes h = c.header;
  format::Store32(&h[format::kOffExtraVolumes], c.split_off);
  h[format::kOffFolderFlag] = Settings().folder_flag;
  h[format::kOffVolumeMark] = format::kFirstVolumeMark;
  format::Store16(&h[format::kOffSplitMiB], static_cast<uint16_t>(format::SplitThreshold() >> 20));
  auto file = platform::File::Open(first, platform::OpenMode::kReadWrite);
  if (!file || !file->Seek(image_length) || !file->Write(h.data(), h.size())) return false;
  return file->Close().ok();
}

// Gives the volumes the names of the rule for the number actually made: numbers padded to
// the digit count of the volume count, no number when there is one volume. Only the number
// the writer added is ever removed.
bool RenameVolumes(std::vector<std::u16string>& volumes, const EncryptContext& c, bool numbered_first) {
  if (c.extension == format::kContainerExtension) return true;
  const uint32_t count = static_cast<uint32_t>(volumes.size());
  const int width = format::DigitCount(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string wanted = count == 1 ? c.stem + c.extension : VolumeName(c.stem, c.extension, i, width, true);
    if (!numbered_first && count == 1) wanted = volumes[i];
    if (wanted == volumes[i]) continue;
    if (platform::Exists(wanted)) {
      (void)platform::SetFileAttributes(wanted, kFileAttributeNormal);
      (void)platform::DeleteFile(wanted);
    }
    if (!platform::MoveFile(volumes[i], wanted, platform::MoveMode::kReplace)) return false;
    volumes[i] = wanted;
  }
  return true;
}

int32_t RunEncryptJob(const EncryptJob& job) {
  const bool variant_a = job.destinations != nullptr;
  if (!job.password) return kFailed;
  if (variant_a && job.destinations->size() < job.sources.size()) return kFailed;
  const bool self_decrypting = (job.options & 0xF) != 0;

  std::vector<std::u16string> dellist, reslist, skiplist;

  // 1. Folders with empty subfolders: one question per job.
  std::vector<std::size_t> work;
  bool asked = false, leave_out = false;
  for (std::size_t i = 0; i < job.sources.size(); ++i) {
    const auto& item = job.sources[i];
    if (platform::IsDirectory(item) && HasEmptySubfolder(item)) {
      if (!asked) {
        asked = true;
        progress::EmptyFolderDialog dialog;
        leave_out = dialog.DoModal() != progress::kIdOk;
      }
      if (leave_out) {
        skiplist.push_back(item);
        continue;
      }
    }
    work.push_back(i);
  }
  if (work.empty()) return kCancelled;

  // 2. Settings from the restore record.
  WriterSettings& s = Settings();
  s.disguised = false;
  s.disguise_path.clear();
  s.disguise_length = 0;
  s.continuation = false;
  if (job.info) {
    std::u16string image = InfoImagePath(*job.info);
    if (!image.empty()) {
      s.disguised = true;
      s.disguise_path = image;
      if (image == format::kBuiltinDisguiseName) {
        s.disguise_length = format::kBuiltinDisguiseSize;
      } else if (auto size = platform::GetFileSize(image)) {
        s.disguise_length = static_cast<uint32_t>(std::min<uint64_t>(*size, UINT32_MAX));
      }
    }
    // A split size of 0 or below keeps the threshold in force; the header holds 16 bits.
    int32_t mib = InfoInt(*job.info, kInfoSplitMiB);
    if (mib > 0)
      format::SetSplitThreshold(std::min<uint64_t>(static_cast<uint64_t>(mib), kMaxSplitMiB) << 20);
  }

  // 3. The progress window.
  ProgressGuard guard;
  guard.dialog = progress::OpenProgress(kProgressCaption, ZK_CLIP_ENCRYPT);
  if (!guard.dialog) return kFailed;
  progress::SetProgressText(guard.dialog, progress::kPreparingFiles);

  // 4. Size pass.
  uint64_t total = 0;
  for (std::size_t i : work) {
    const auto& item = job.sources[i];
    if (job.skip && format::IsContainerPath(item)) continue;
    if (MeasureItem(item, total) != kOk) {
      Message(FormatMessage(kMsgUnreadable, item), ZK_MB_ICONERROR);
      return kFailed;
    }
  }
  if (total == 0) return kNothingToEncrypt;

  // 5. Range, context defaults, version check.
  uint64_t steps = total / format::kPieceSize;
  if (steps < 1) steps = work.size();
  progress::SetProgressRange(guard.dialog, static_cast<int32_t>(std::min<uint64_t>(steps, INT32_MAX)), 1);
  const uint8_t version = static_cast<uint8_t>(static_cast<uint32_t>(job.options) >> 24);
  const uint8_t revision = static_cast<uint8_t>(static_cast<uint32_t>(job.options) >> 16);
  if (version != format::kVersionUtf16) return kFailed;
  if (s.disguised && format::SplitThreshold() <= s.disguise_length) {
    Message(kMsgSplitTooSmall, ZK_MB_ICONERROR);
    return kFailed;
  }

  // 6. Extension.
  const std::u16string extension = self_decrypting ? u".000"
                                  : s.disguised    ? u".jpg"
                                                   : std::u16string(format::kContainerExtension);

  // 7. The items.
  for (std::size_t i : work) {
    const std::u16string& item = job.sources[i];
    uint64_t size = 0;
    if (MeasureItem(item, size) != kOk) {
      Message(FormatMessage(kMsgUnreadable, item), ZK_MB_ICONERROR);
      return kFailed;
    }
    const bool split_predicted = size > format::SplitThreshold();
    const uint32_t predicted = PredictExtraVolumes(size, format::SplitThreshold(), s.disguise_length);

    if (job.skip && format::IsContainerPath(item)) continue;
    std::size_t sep = platform::LastSeparator(item);
    if (sep == std::u16string::npos) return kFailed;
    const std::u16string base = item.substr(0, sep);

    const bool is_folder = platform::IsDirectory(item);
    s.folder_flag = is_folder ? 1 : 0;
    // The stem: a file's name with its full stop replaced (only in the file name, so the
    // container stays beside the file), a folder's path as it is.
    std::u16string stem = item;
    if (!is_folder) {
      std::size_t dot = platform::LastFullStop(stem);
      if (dot != std::u16string::npos) stem[dot] = u'_';
    }
    if (variant_a && (*job.destinations)[i] != kOwnFolder) {
      std::u16string folder = (*job.destinations)[i];
      if (folder.empty() || !platform::IsPathSeparator(folder.back())) folder += platform::kPathSeparator;
      stem = folder + std::u16string(platform::AfterLastSeparator(stem));
    }
    const bool numbered = split_predicted && (s.disguised || self_decrypting);
    const int width = format::DigitCount(uint64_t{predicted} + 1);
    std::u16string container = VolumeName(stem, extension, 0, width, numbered);
    // A program "x.exe" would get the program "x.exe" of its own container "x.000".
    const bool program_clash = self_decrypting && item.size() >= 4 && container.size() >= 4 &&
                               std::u16string_view(item).substr(item.size() - 4) == sfx::kProgramExtension &&
                               std::u16string_view(container).substr(container.size() - 4) == u".000" &&
                               platform::SamePathText(std::u16string_view(item).substr(0, platform::LastFullStop(item)),
                                                      std::u16string_view(container).substr(0, platform::LastFullStop(container)));
    if (platform::SamePathText(container, item) || program_clash) {
      stem += u'~';
      container = VolumeName(stem, extension, 0, width, numbered);
    }

    // Existing container: ask, or (destination variant, bits 16-19) replace it.
    if (format::ExistFile(container)) {
      if (variant_a && (job.skip & 0x000F0000)) {
        (void)platform::SetFileAttributes(container, kFileAttributeNormal);
        (void)platform::DeleteFile(container);
      } else {
        progress::OverwriteYesNoDialog dialog;
        dialog.message = container;
        if (dialog.DoModal() != progress::kIdOk) {
          Message(progress::kEncryptionCancelled, ZK_MB_ICONWARNING);
          if (variant_a) skiplist.push_back(container);
          continue;
        }
      }
    }

    std::vector<std::u16string> created_folders;
    if (!format::MakeFolderChain(container, &created_folders)) {
      wipe::RemoveCreatedFolders(&created_folders);
      return kFailed;
    }

    std::vector<std::u16string> volumes;
    EncryptContext c;
    c.password = job.password;
    c.layout = job.layout;
    c.delete_mode = job.delete_mode;
    c.attempts = job.attempts;
    c.progress = guard.dialog;
    c.predicted_extra = predicted;
    c.version = version;
    c.revision = revision;
    format::Store32(&c.header[format::kOffMagic], format::kMagic);
    c.header[format::kOffFolderFlag] = 0;
    c.header[format::kOffVolumeMark] = format::kFirstVolumeMark;
    format::Store16(&c.header[format::kOffSplitMiB], format::kDefaultSplitMiB);
    c.base_folder = base;
    c.created = &volumes;
    c.stem = stem;
    c.extension = extension;
    c.number_width = width;

    int32_t rc = is_folder ? EncryptFolderTree(item, container, c) : EncryptFileEntry(item, container, c);
    if (rc == kOk && c.output.is_open()) {
      if (s.disguised) {
        auto trailer = format::EncodeTrailer(s.disguise_length);
        if (!c.output.Write(trailer.data(), trailer.size())) rc = kFailed;
      }
      if (!c.output.Close() && rc == kOk) rc = kFailed;
    }
    c.output.Close().ok();
    if (rc == kOk && !volumes.empty() && (predicted != 0 || c.split_off != 0)) {
      if (!RewriteFirstHeader(volumes.front(), c, s.disguised ? s.disguise_length : 0) ||
          !RenameVolumes(volumes, c, numbered))
        rc = kFailed;
    }
    if (rc != kOk) {
      DeleteVolumes(volumes, container);
      wipe::RemoveCreatedFolders(&created_folders);
      return rc;
    }
    if (job.delete_mode > 0) dellist.push_back(item);
    reslist.insert(reslist.end(), volumes.begin(), volumes.end());

    // 11. The program made from the first volume takes the first volume's place.
    if (self_decrypting && !volumes.empty()) {
      const std::u16string first = volumes.front();
      const int32_t built = sfx::BuildSelfDecryptingExeFromInstall(first, guard.dialog);
      if (built < 0) {
        DeleteVolumes(volumes, container);
        return kFailed;
      }
      (void)platform::SetFileAttributes(first, kFileAttributeNormal);
      (void)platform::DeleteFile(first);
      auto entry = std::find(reslist.begin(), reslist.end(), first);
      if (built == 0) {
        if (entry != reslist.end()) *entry = sfx::ProgramPathFor(first);
      } else {
        if (entry != reslist.end()) reslist.erase(entry);
        if (variant_a) skiplist.push_back(sfx::ProgramPathFor(first));
      }
    }
  }

  // 8. End of the window; the disguise image may go with the sources.
  progress::DestroyProgress(guard.dialog);
  guard.dialog = nullptr;
  if (job.info && InfoInt(*job.info, kInfoDeleteImage) != 0 && s.disguised &&
      s.disguise_path != format::kBuiltinDisguiseName)
    dellist.push_back(s.disguise_path);

  // 9. A folder whose tree holds what no container keeps is not deleted.
  bool told = false;
  for (auto it = dellist.begin(); it != dellist.end();) {
    if (HasEmptySubfolder(*it) || HasUnstorableEntry(*it)) {
      if (!told) {
        told = true;
        Message(kMsgDeletionStopped, ZK_MB_ICONWARNING);
      }
      it = dellist.erase(it);
    } else {
      ++it;
    }
  }

  // 10. The lists.
  if (job.delete_mode > 0 && !dellist.empty()) service::WriteListKey(dellist, service::kDelListKey);
  if (!reslist.empty()) service::WriteListKey(reslist, service::kResListKey);
  if (variant_a && !skiplist.empty()) service::WriteListKey(skiplist, service::kSkipListKey);
  return kOk;
}

}  // namespace zk::encrypt
