#include "decrypt/decode_job.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "decrypt/container_reader.h"
#include "format/container_format.h"
#include "format/failure_record.h"
#include "format/path_helpers.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/strings.h"
#include "progress/progress.h"
#include "progress/texts.h"
#include "protected/protected_file.h"
#include "wipe/wipe.h"

namespace zk::decrypt {
namespace {

int32_t Clamp(int32_t value, int32_t high) { return value < 0 ? 0 : std::min(value, high); }

std::u16string TrimBlanks(std::u16string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && (text[a] == u' ' || text[a] == u'\t')) ++a;
  while (b > a && (text[b - 1] == u' ' || text[b - 1] == u'\t')) --b;
  return std::u16string(text.substr(a, b - a));
}

// Adds the sizes of everything below folder, polling the window after each entry. Links are
// counted as nothing and never followed. 0, -3 (a folder cannot be listed) or -12.
int32_t ScanFolder(const std::u16string& folder, uint64_t& total, progress::ProgressDialog* window) {
  auto listing = platform::DirListing::Open(folder, platform::DirListing::Links::kRefuse);
  if (!listing) return kCancelled;
  platform::DirEntry e;
  while (listing->Next(e)) {
    const std::u16string path = platform::JoinPath(folder, e.name);
    if (e.attributes & platform::kFileAttributeDirectory) {
      if (int32_t rc = ScanFolder(path, total, window)) return rc;
    } else if (!e.is_symlink) {
      total += e.size;
    }
    if (window && progress::IsCancelled(window)) return kDecodeNoWindow;
  }
  return kOk;
}

// Destroys one file with the secure wipe. True when it is gone.
bool WipeFile(const std::u16string& path) {
  (void)wipe::WipePath(path, u"*.*", 1, 1);
  return !platform::Exists(path) && !platform::IsSymlink(path);
}

// Removes the files of a restored set after a success: deleted, or wiped first (they hold
// only ciphertext, so a file that cannot be wiped is still deleted). Failures are not reported.
void RemoveRestored(const std::vector<std::u16string>& files, int32_t delete_mode) {
  for (const auto& f : files) {
    if (delete_mode == 2 && WipeFile(f)) continue;
    (void)platform::SetFileAttributes(f, platform::kFileAttributeNormal);
    (void)platform::DeleteFile(f);
  }
}

// Whether path holds a protected file of the Kv family rather than a container: its first
// block is a protected-file header and not a container's attempt block. Its counter then.
std::optional<int32_t> ProtectedFileAt(const std::u16string& path) {
  auto counter = protect::ProtectedFileCounter(path);
  if (!counter) return std::nullopt;
  auto file = platform::File::Open(path, platform::OpenMode::kRead);
  uint8_t block[16];
  if (!file || !file->ReadExact(block, sizeof block)) return std::nullopt;
  int32_t ignored = 0;
  if (format::DecryptAttemptBlock(block, &ignored) != format::AttemptBlock::kNotContainer)
    return std::nullopt;
  return counter;
}

// Restores a protected file with the protected-file reader: the entries go below `folder`
// (with its separator) or beside the file. The container overwrite modes are translated (2
// overwrites without asking, the others ask) and the reader's results mapped to Decode's.
int32_t DecodeProtected(const std::u16string& path, const std::u16string* folder, const char* password,
                        int32_t overwrite_mode, int32_t counter, int32_t delete_mode) {
  if (counter != protect::kUnlimitedAttempts && counter < 1) return kAttemptsUsedUp;
  std::u16string destination;
  if (folder) {
    destination = *folder;
  } else {
    const std::size_t sep = platform::LastSeparator(path);
    destination = sep == std::u16string::npos ? std::u16string() : path.substr(0, sep + 1);
  }
  const int32_t mode = overwrite_mode == 2 ? 1 : 3;
  // Items remaining 1: Decode's window is its own, the host bar is not completed here.
  int32_t skipped = 0;
  const int32_t rc =
      protect::KvDecryptProtected(path.c_str(), password, 0, 1, destination.c_str(), mode, &skipped);
  if (rc < 1 || rc % 2 == 0) {
    switch (rc) {
      case protect::kPdCancelled:
        return kCancelled;
      case protect::kPdExists:
        return kDeclined;
      case protect::kPdRefused:
        return kWrongPassword;
      default:
        return kFailed;
    }
  }
  // An entry the user chose to keep is a No, as for containers: the file stays.
  if (skipped > 0) return kDeclined;
  if (delete_mode > 0) {
    // The continuation volumes of a split protected file, under the names its writer gives.
    std::vector<std::u16string> files{path};
    const uint32_t width = protect::ProtectedVolumeWidth(static_cast<uint32_t>(rc - 1) / 2);
    for (uint32_t k = 1; width > 0; ++k) {
      std::u16string next = protect::ProtectedVolumePath(path, k, width);
      if (!platform::Exists(next) || format::DigitCount(k) > static_cast<int>(width)) break;
      files.push_back(std::move(next));
    }
    RemoveRestored(files, delete_mode);
  }
  return kOk;
}

// Closes Decode's window, and a job window the reader opened on its own.
struct Windows {
  progress::ProgressDialog* own = nullptr;
  ~Windows() {
    auto*& job = JobProgress();
    if (job == own) job = nullptr;
    if (own) progress::DestroyProgress(own);
    DestroyJobProgress();
  }
};

}  // namespace

int32_t RunDecode(const DecodeRequest& rq) {
  format::ClearFailure();
  // 1. Arguments and clamps.
  if (rq.container.empty()) return kDecodeNoContainer;
  if (rq.container.size() > kDecodeMaxPathChars) return kDecodePathTooLong;
  if (!rq.password || !*rq.password) return kDecodeNoPassword;
  const int32_t delete_mode = Clamp(rq.delete_mode, 2);
  const int32_t overwrite_mode = Clamp(rq.overwrite_mode, 3);
  const int32_t show_progress = Clamp(rq.progress, 1);

  // A job window left by an earlier job is not this job's.
  DestroyJobProgress();
  Windows windows;
  // 2. Decode's own window.
  if (show_progress) {
    windows.own = progress::OpenProgress(kProgressCaption, ZK_CLIP_DECRYPT);
    if (!windows.own) return kDecodeNoWindow;
    progress::SetProgressText(windows.own, progress::kPreparingFiles);
  }

  // 3-4. The size scan.
  uint64_t total = 0;
  if (!format::ExistFile(rq.container)) return kNotContainer;
  if (platform::IsDirectory(rq.container)) {
    if (int32_t rc = ScanFolder(rq.container, total, windows.own)) return rc;
  } else {
    auto file = platform::File::Open(rq.container, platform::OpenMode::kRead);
    if (!file) return kCancelled;
    auto size = file->Size();
    if (!size) return kCancelled;
    total = *size;
  }
  if (total == 0) return kCancelled;

  // 5. The output folder must exist when one is given; the reader gets it with its
  // separator so that entries land inside it.
  std::u16string* output = nullptr;
  std::u16string folder;
  if (rq.output_folder && !rq.output_folder->empty()) {
    if (TrimBlanks(*rq.output_folder).empty() || !format::ExistFile(TrimBlanks(*rq.output_folder)))
      return kDecodeNoOutputFolder;
    folder = *rq.output_folder;
    if (!platform::IsPathSeparator(folder.back())) folder += platform::kPathSeparator;
    output = &folder;
  }

  // 6-7. The window's range and the context; the reader steps Decode's window.
  uint64_t steps = total / format::kPieceSize;
  if (steps < 1) steps = 10;
  DecryptContext ctx;
  ctx.password = rq.password;
  ctx.delete_mode = delete_mode;
  ctx.overwrite_mode = overwrite_mode;
  ctx.progress_range = static_cast<int32_t>(std::min<uint64_t>(steps, INT32_MAX));
  if (windows.own) {
    progress::SetProgressRange(windows.own, ctx.progress_range, 1);
    progress::SetProgressPos(windows.own, 0);
    JobProgress() = windows.own;
  }
  // A disguised container is read behind its picture, as the list jobs do.
  std::u16string path = rq.container;
  if (format::IsDisguisedContainer(path)) {
    ctx.disguised = true;
    ctx.disguise_offset = format::ReadDisguiseOffset(path);
  } else if (!platform::IsDirectory(path)) {
    // Not a container but a protected file: its own reader restores it.
    if (auto counter = ProtectedFileAt(path))
      return DecodeProtected(path, output, rq.password, overwrite_mode, *counter, delete_mode);
  }

  // 8. Restore.
  const int32_t rc = ReadContainer(path, output, ctx, nullptr);
  if (output && rq.output_folder) *rq.output_folder = *output;
  if (rc != kOk) return rc;

  // 9. The container and its continuation volumes go after the success only.
  if (delete_mode > 0) {
    const bool has_magic = format::Load32(&ctx.header[format::kOffMagic]) == format::kMagic;
    std::vector<std::u16string> files{path};
    const int width = format::DigitCount(uint64_t{ctx.extra_volumes} + 1);
    for (uint32_t k = 1; k <= ctx.extra_volumes; ++k)
      files.push_back(format::ContinuationVolumeName(path, k, width, has_magic));
    RemoveRestored(files, delete_mode);
  }
  return kOk;
}

}  // namespace zk::decrypt
