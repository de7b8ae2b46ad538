/*
 * Restores a list of containers one after another through ReadContainer and gathers the paths that
 * the host reads afterwards. RunDecryptJob first sums the container sizes to scale the progress
 * window, then takes the containers in order with one shared context: the progress range and
 * result list carry over, while the disguise fields are reset for each container.
 * RunDecryptJobAndStore writes the gathered lists only when the job got to its last step, which
 * write_lists tells.
 */
#include "decrypt/decrypt_jobs.h"

#include <algorithm>
#include <cstring>

#include "decrypt/container_reader.h"
#include "format/failure_record.h"
#include "format/path_helpers.h"
#include "platform/dir.h"
#include "platform/global_memory.h"
#include "platform/strings.h"
#include "service/list_store.h"

namespace zk::decrypt {
namespace {

// The size of a file, or the sum of the files below a folder (links are not followed).
bool MeasurePath(const std::u16string& path, uint64_t* total, int depth = 0) {
  if (platform::IsDirectory(path)) {
    if (depth > 256) return true;
    auto listing = platform::DirListing::Open(path, platform::DirListing::Links::kRefuse);
    // A folder that cannot be listed adds nothing and still counts as measured; only a path that
    // is no folder and cannot be opened or sized returns false.
    if (!listing) return true;
    platform::DirEntry e;
    while (listing->Next(e)) {
      if (e.is_symlink) continue;
      std::u16string child = platform::JoinPath(path, e.name);
      if (e.attributes & platform::kFileAttributeDirectory)
        MeasurePath(child, total, depth + 1);
      else
        *total += e.size;
    }
    return true;
  }
  auto file = platform::File::Open(path, platform::OpenMode::kRead);
  if (!file) return false;
  auto size = file->Size();
  if (!size) return false;
  *total += *size;
  return true;
}

// Tells which form of continuation names the container uses, from the header the reader left in
// the context.
bool HasMagic(const format::HeaderBytes& h) {
  return format::Load32(&h[format::kOffMagic]) == format::kMagic;
}

}  // namespace

int32_t RunDecryptJob(const JobRequest& rq, JobLists& lists) {
  // Emptied first, so that each early return below leaves write_lists false.
  lists = JobLists{};
  format::ClearFailure();
  // J1-J3: the list, the size pre-scan.
  if (rq.containers.empty()) return kFailed;
  if (rq.kind == JobKind::kProcessA && rq.out_folders.empty()) return kFailed;
  uint64_t total = 0;
  for (const auto& path : rq.containers) {
    if (!format::IsContainerPath(path)) continue;
    if (path.size() <= 3) continue;
    if (!format::ExistFile(path)) return kFailed;
    if (!MeasurePath(path, &total)) return kFailed;
  }
  // Also reached when no path in the list is a container, since those add nothing to the total.
  if (total == 0) return kNothingToDecrypt;

  // J4: the context.
  DecryptContext ctx;
  ctx.password = rq.password;
  ctx.delete_mode = rq.delete_flag;
  // One step per piece of data. Below one whole piece the window counts containers instead, so
  // three tiny containers give a range of 3.
  uint64_t steps = total / format::kPieceSize;
  ctx.progress_range = steps < 1 ? static_cast<int32_t>(rq.containers.size())
                                 : static_cast<int32_t>(std::min<uint64_t>(steps, INT32_MAX));
  ctx.reslist = &lists.reslist;
  if (rq.kind == JobKind::kProcessOne) ctx.restored_path.clear();
  DestroyJobProgress();
  int32_t met = 0;
  int32_t result = kOk;

  // J5: each container in turn.
  for (std::size_t i = 0; i < rq.containers.size(); ++i) {
    std::u16string path = rq.containers[i];
    ctx.disguised = false;
    ctx.disguise_offset = 0;
    std::u16string folder_text;
    std::u16string buffer;
    std::u16string* output = nullptr;
    if (rq.kind == JobKind::kProcessA) {
      // The last folder serves the containers left over: with two folders and five containers,
      // container 0 goes to the first and containers 1 to 4 to the second.
      folder_text = rq.out_folders.size() > 1 ? rq.out_folders[std::min(i, rq.out_folders.size() - 1)]
                                              : rq.out_folders[0];
      if (folder_text != kBesideContainer) {
        if (folder_text.empty() || !platform::IsPathSeparator(folder_text.back()))
          folder_text += platform::kPathSeparator;
        buffer = folder_text;
        output = &buffer;
      }
    } else if (rq.kind == JobKind::kProcessOne && rq.one_folder && !rq.one_folder->empty()) {
      output = rq.one_folder;
    }
    if (!format::IsContainerPath(path)) continue;
    ++met;
    if (format::IsDisguisedContainer(path)) {
      ctx.disguised = true;
      ctx.disguise_offset = format::ReadDisguiseOffset(path);
    }
    result = ReadContainer(path, output, ctx, rq.info);
    if ((result == kOk || result == kDeclined) && rq.kind == JobKind::kProcessA) {
      if (!output) {
        lists.outlist.push_back(kBesideContainer);
      } else {
        // Keeps only the topmost item below the folder: with the folder "D:\out\" (7 characters),
        // "D:\out\a\b.txt" is listed as "D:\out\a", while "D:\out\b.txt" stays whole.
        std::size_t cut = platform::NextSeparator(buffer, folder_text.size());
        lists.outlist.push_back(cut == std::u16string::npos ? buffer : buffer.substr(0, cut));
      }
    }
    if (result == kOk && rq.delete_flag != 0) {
      lists.dellist.push_back(path);
      // The width comes from the number of volumes with the first one included: 9 continuation
      // volumes make 10 in all, so 2 digits.
      int width = format::DigitCount(uint64_t(ctx.extra_volumes) + 1);
      for (uint32_t k = 1; k <= ctx.extra_volumes; ++k)
        lists.dellist.push_back(format::ContinuationVolumeName(path, k, width, HasMagic(ctx.header)));
    }
    if (result == kOk) continue;
    if (rq.kind == JobKind::kProcessOne) {
      DestroyJobProgress();
      return result;
    }
    if (result == kDeclined) continue;
    // kFailed goes on to the next container and keeps the window; other errors end the job here.
    if (result != kFailed) DestroyJobProgress();
    if (rq.kind == JobKind::kProcess && rq.counter) *rq.counter = met;
    if (result == kFailed) continue;
    return result;
  }

  // J6: the lists and the One variant's text.
  lists.write_outlist = rq.kind == JobKind::kProcessA;
  lists.write_lists = true;
  // A negative flag also collects paths in the loop, so they are dropped here.
  if (rq.delete_flag <= 0) lists.dellist.clear();
  DestroyJobProgress();
  if (rq.kind != JobKind::kProcessOne) return result;
  if (ctx.entries_restored <= 1 && rq.out_text) {
    const std::u16string& p = ctx.restored_path;
    ZkGlobal block = platform::GlobalAlloc(2 * (p.size() + 3));
    if (block) {
      auto* text = static_cast<char16_t*>(platform::GlobalLock(block));
      std::memcpy(text, p.data(), 2 * p.size());
      platform::GlobalUnlock(block);
    }
    *rq.out_text = block;
  }
  // A kProcessOne job that gets here met no error, as the loop returns on the first one.
  return kOk;
}

int32_t RunDecryptJobAndStore(const JobRequest& request) {
  JobLists lists;
  int32_t rc = RunDecryptJob(request, lists);
  if (!lists.write_lists) return rc;
  if (lists.write_outlist) service::WriteListKey(lists.outlist, service::kOutListKey);
  if (!lists.dellist.empty()) service::WriteListKey(lists.dellist, service::kDelListKey);
  if (!lists.reslist.empty()) service::WriteListKey(lists.reslist, service::kResListKey);
  return rc;
}

}  // namespace zk::decrypt
