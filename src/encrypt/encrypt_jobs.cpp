#include "encrypt/encrypt_jobs.h"

#include <algorithm>
#include <climits>

#include "encrypt/container_set.h"
#include "encrypt/folder_walk.h"
#include "encrypt/job_steps.h"
#include "encrypt/volume_writer.h"
#include "format/container_format.h"
#include "format/path_helpers.h"
#include "format/set_names.h"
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
// Bits of the destination variant's skip word that replace an existing container unasked.
constexpr int32_t kReplaceUnasked = 0x000F0000;

std::u16string InfoImagePath(const ZkRestoreInfo& info) {
  std::u16string out;
  for (std::size_t i = 0; i < kInfoImageChars; ++i) {
    char16_t ch = static_cast<char16_t>(info.bytes[kInfoImagePath + 2 * i] |
                                        info.bytes[kInfoImagePath + 2 * i + 1] << 8);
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

void DeleteVolumes(const std::vector<std::u16string>& volumes) {
  for (const auto& v : volumes) {
    (void)platform::SetFileAttributes(v, kFileAttributeNormal);
    (void)platform::DeleteFile(v);
  }
}

// What one job collects for the host.
struct JobLists {
  std::vector<std::u16string> dellist, reslist, skiplist;
};

// Every item examined once: the snapshots that the job's steps share, by source index.
std::vector<ItemSnapshot> TakeSnapshots(const EncryptJob& job) {
  std::vector<ItemSnapshot> items;
  items.reserve(job.sources.size());
  for (const auto& item : job.sources) items.push_back(ItemSnapshot::Take(item));
  return items;
}

// Folders whose trees hold an empty folder: the host is asked once per job whether to
// encrypt them anyway (their empty folders are lost) or leave them out. The indexes of the
// items to encrypt.
std::vector<std::size_t> LeaveOutFoldersWithEmptySubfolders(const EncryptJob& job,
                                                            const std::vector<ItemSnapshot>& items,
                                                            JobLists& lists) {
  std::vector<std::size_t> work;
  bool asked = false, leave_out = false;
  for (std::size_t i = 0; i < job.sources.size(); ++i) {
    const auto& item = job.sources[i];
    if (items[i].is_folder() && items[i].HasEmptySubfolder()) {
      if (!asked) {
        asked = true;
        progress::EmptyFolderDialog dialog;
        leave_out = dialog.DoModal() != progress::kIdOk;
      }
      if (leave_out) {
        lists.skiplist.push_back(item);
        continue;
      }
    }
    work.push_back(i);
  }
  return work;
}

// The writer settings of the job; the restore record's split size becomes the process-wide
// split threshold (a size of 0 or below keeps the one in force).
WriterSettings SettingsFor(const EncryptJob& job) {
  WriterSettings s;
  s.password = job.password;
  s.layout = job.layout;
  s.attempts = job.attempts;
  s.version = static_cast<uint8_t>(static_cast<uint32_t>(job.options) >> 24);
  s.revision = static_cast<uint8_t>(static_cast<uint32_t>(job.options) >> 16);
  if (!job.info) return s;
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
  int32_t mib = InfoInt(*job.info, kInfoSplitMiB);
  if (mib > 0) format::SetSplitThreshold(std::min<uint64_t>(static_cast<uint64_t>(mib), kMaxSplitMiB) << 20);
  return s;
}

// The total size of the items to encrypt; false (after a message) when one cannot be read.
bool MeasureWork(const EncryptJob& job, const std::vector<ItemSnapshot>& items,
                 const std::vector<std::size_t>& work, uint64_t& total) {
  for (std::size_t i : work) {
    const auto& item = job.sources[i];
    if (job.skip && format::IsContainerPath(item)) continue;
    if (items[i].Measure(total) != kOk) {
      Message(FormatMessage(kMsgUnreadable, item), ZK_MB_ICONERROR);
      return false;
    }
  }
  return true;
}

// The plan of an item's set: beside the item (or in its destination folder), a file's full
// stop replaced so that the container stays beside the file, a number on the first volume
// when a split is predicted and the set is disguised or self-decrypting, and a "~" where
// the name would be the item's own (or the program of an "x.exe" would be "x.exe").
SetPlan PlanItem(const EncryptJob& job, std::size_t index, const WriterSettings& s,
                 const std::u16string& extension, uint64_t size) {
  const std::u16string& item = job.sources[index];
  const bool self_decrypting = (job.options & 0xF) != 0;
  SetPlan plan;
  plan.folder = platform::IsDirectory(item);
  plan.base_folder = item.substr(0, platform::LastSeparator(item));
  plan.extension = extension;
  plan.predicted_extra = PredictExtraVolumes(size, format::SplitThreshold(), s.disguise_length);
  plan.numbered_first = size > format::SplitThreshold() && (s.disguised || self_decrypting);
  std::u16string stem = item;
  if (!plan.folder) {
    std::size_t dot = platform::LastFullStop(stem);
    if (dot != std::u16string::npos) stem[dot] = u'_';
  }
  if (job.destinations && (*job.destinations)[index] != kOwnFolder) {
    std::u16string folder = (*job.destinations)[index];
    if (folder.empty() || !platform::IsPathSeparator(folder.back())) folder += platform::kPathSeparator;
    stem = folder + std::u16string(platform::AfterLastSeparator(stem));
  }
  const int width = format::DigitCount(uint64_t{plan.predicted_extra} + 1);
  std::u16string first_name = format::VolumeName(stem, extension, 0, width, plan.numbered_first);
  const bool program_clash =
      self_decrypting && item.size() >= 4 && first_name.size() >= 4 &&
      std::u16string_view(item).substr(item.size() - 4) == sfx::kProgramExtension &&
      std::u16string_view(first_name).substr(first_name.size() - 4) == u".000" &&
      platform::SamePathText(std::u16string_view(item).substr(0, platform::LastFullStop(item)),
                             std::u16string_view(first_name).substr(0, platform::LastFullStop(first_name)));
  if (platform::SamePathText(first_name, item) || program_clash) stem += u'~';
  plan.stem = std::move(stem);
  return plan;
}

// Whether an existing container of that name may be replaced: asked, or (destination
// variant, bits 16-19) replaced unasked. The old container stays until the new set takes
// its name.
bool MayReplace(const EncryptJob& job, const std::u16string& container, JobLists& lists) {
  if (!format::ExistFile(container)) return true;
  if (job.destinations && (job.skip & kReplaceUnasked)) return true;
  progress::OverwriteYesNoDialog dialog;
  dialog.message = container;
  if (dialog.DoModal() == progress::kIdOk) return true;
  Message(progress::kEncryptionCancelled, ZK_MB_ICONWARNING);
  if (job.destinations) lists.skiplist.push_back(container);
  return false;
}

// The program made from the first volume takes the first volume's place. False when the
// build failed (the set's volumes are then removed).
bool BuildProgramFromFirstVolume(const EncryptJob& job, const std::vector<std::u16string>& volumes,
                                 progress::ProgressDialog* window, JobLists& lists) {
  const std::u16string& first = volumes.front();
  const int32_t built = sfx::BuildSelfDecryptingExeFromInstall(first, window);
  if (built < 0) {
    DeleteVolumes(volumes);
    return false;
  }
  (void)platform::SetFileAttributes(first, kFileAttributeNormal);
  (void)platform::DeleteFile(first);
  auto entry = std::find(lists.reslist.begin(), lists.reslist.end(), first);
  if (built == 0) {
    if (entry != lists.reslist.end()) *entry = sfx::ProgramPathFor(first);
  } else {
    if (entry != lists.reslist.end()) lists.reslist.erase(entry);
    if (job.destinations) lists.skiplist.push_back(sfx::ProgramPathFor(first));
  }
  return true;
}

// Sources whose trees hold what no container keeps (empty folders, links, names the
// format cannot hold), or whose files are no longer the ones written, are not handed to the
// host for deletion; the host is told once. Each folder is examined again, once.
void KeepSourcesContainersCannotHold(std::vector<std::u16string>& dellist, const EncryptJob& job,
                                     const std::vector<ItemSnapshot>& items) {
  bool told = false;
  for (auto it = dellist.begin(); it != dellist.end();) {
    const ItemSnapshot now = ItemSnapshot::Take(*it);
    bool changed = false;
    if (now.is_folder()) {
      // The written snapshot of this source (the disguise image has none).
      auto source = std::find(job.sources.begin(), job.sources.end(), *it);
      changed = source != job.sources.end() &&
                !now.SameFilesAs(items[static_cast<std::size_t>(source - job.sources.begin())]);
    }
    if (changed || now.HasEmptySubfolder() || now.HasUnstorableEntry()) {
      if (!told) {
        told = true;
        Message(kMsgDeletionStopped, ZK_MB_ICONWARNING);
      }
      it = dellist.erase(it);
    } else {
      ++it;
    }
  }
}

void WriteLists(const EncryptJob& job, const JobLists& lists) {
  if (job.delete_mode > 0 && !lists.dellist.empty())
    service::WriteListKey(lists.dellist, service::kDelListKey);
  if (!lists.reslist.empty()) service::WriteListKey(lists.reslist, service::kResListKey);
  if (job.destinations && !lists.skiplist.empty())
    service::WriteListKey(lists.skiplist, service::kSkipListKey);
}

}  // namespace

int32_t RunEncryptJob(const EncryptJob& job) {
  if (!job.password) return kFailed;
  if (job.destinations && job.destinations->size() < job.sources.size()) return kFailed;
  const bool self_decrypting = (job.options & 0xF) != 0;
  JobLists lists;

  const std::vector<ItemSnapshot> items = TakeSnapshots(job);
  const std::vector<std::size_t> work = LeaveOutFoldersWithEmptySubfolders(job, items, lists);
  if (work.empty()) return kCancelled;
  WriterSettings settings = SettingsFor(job);

  JobWindow window;
  if (!window.Open()) return kFailed;
  settings.progress = window.get();
  uint64_t total = 0;
  if (!MeasureWork(job, items, work, total)) return kFailed;
  if (total == 0) return kNothingToEncrypt;
  window.SetRangeFor(total, work.size());
  if (settings.version != format::kVersionUtf16) return kFailed;
  if (settings.disguised && format::SplitThreshold() <= settings.disguise_length) {
    Message(kMsgSplitTooSmall, ZK_MB_ICONERROR);
    return kFailed;
  }
  const std::u16string extension = self_decrypting      ? u".000"
                                   : settings.disguised ? u".jpg"
                                                        : std::u16string(format::kContainerExtension);

  for (std::size_t i : work) {
    const std::u16string& item = job.sources[i];
    uint64_t size = 0;
    if (items[i].Measure(size) != kOk) {
      Message(FormatMessage(kMsgUnreadable, item), ZK_MB_ICONERROR);
      return kFailed;
    }
    if (job.skip && format::IsContainerPath(item)) continue;
    if (platform::LastSeparator(item) == std::u16string::npos) return kFailed;
    // An item whose own name no entry can carry is left out, as the walk leaves out such
    // names below a folder.
    if (!IsStorableName(platform::AfterLastSeparator(item))) {
      if (job.destinations) lists.skiplist.push_back(item);
      continue;
    }

    ContainerSet set(settings, PlanItem(job, i, settings, extension, size));
    if (!MayReplace(job, set.FirstName(), lists)) continue;

    std::vector<std::u16string> created_folders;
    if (!format::MakeFolderChain(set.FirstName(), &created_folders)) {
      wipe::RemoveCreatedFolders(&created_folders);
      return kFailed;
    }
    if (int32_t rc = WriteItem(set, items[i]); rc != kOk) {
      wipe::RemoveCreatedFolders(&created_folders);
      return rc;
    }
    if (job.delete_mode > 0) lists.dellist.push_back(item);
    lists.reslist.insert(lists.reslist.end(), set.names().begin(), set.names().end());
    if (self_decrypting && !set.names().empty() &&
        !BuildProgramFromFirstVolume(job, set.names(), window.get(), lists))
      return kFailed;
  }

  window.Close();
  if (job.info && InfoInt(*job.info, kInfoDeleteImage) != 0 && settings.disguised &&
      settings.disguise_path != format::kBuiltinDisguiseName)
    lists.dellist.push_back(settings.disguise_path);
  KeepSourcesContainersCannotHold(lists.dellist, job, items);
  WriteLists(job, lists);
  return kOk;
}

}  // namespace zk::encrypt
