#include "encrypt/encode_job.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "encrypt/encrypt_jobs.h"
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
#include "wipe/delete_folders.h"
#include "wipe/wipe.h"

namespace zk::encrypt {
namespace {

using platform::kFileAttributeNormal;

std::u16string TrimSpaces(std::u16string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && text[a] == u' ') ++a;
  while (b > a && text[b - 1] == u' ') --b;
  return std::u16string(text.substr(a, b - a));
}

int32_t Clamp(int32_t value, int32_t high) { return value < 0 ? 0 : std::min(value, high); }

struct WindowGuard {
  progress::ProgressDialog* window = nullptr;
  ~WindowGuard() {
    if (window) progress::DestroyProgress(window);
  }
};

void RemoveFile(const std::u16string& path) {
  (void)platform::SetFileAttributes(path, kFileAttributeNormal);
  (void)platform::DeleteFile(path);
}

// Destroys a file or folder tree with the secure wipe. True when nothing is left at path (a
// wipe that could not remove everything leaves the rest in place).
bool WipeItem(const std::u16string& path) {
  (void)wipe::WipePath(path, u"*.*", 1, 1);
  return !platform::Exists(path) && !platform::IsSymlink(path);
}

}  // namespace

std::u16string DefaultOutputName(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  std::u16string_view stem = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  std::u16string out;
  if (stem.empty()) {
    out = std::u16string(name);
  } else if (ext.empty()) {
    out = std::u16string(stem);
  } else {
    out = std::u16string(stem) + u"_" + std::u16string(ext);
  }
  return out + std::u16string(format::kContainerExtension);
}

int32_t RunEncode(const EncodeRequest& rq) {
  // 1. Arguments and clamps.
  if (rq.source.empty()) return kEncodeNoSource;
  if (rq.source.size() > kEncodeMaxSourceChars) return kEncodePathTooLong;
  if (!rq.password || !*rq.password) return kEncodeNoPassword;
  const int32_t self_decrypting = Clamp(rq.self_decrypting, 1);
  const int32_t delete_mode = Clamp(rq.delete_mode, 2);
  const int32_t overwrite_mode = Clamp(rq.overwrite_mode, 2);
  const int32_t layout = Clamp(rq.layout, 1);
  const int32_t show_progress = Clamp(rq.progress, 1);
  if (rq.attempts != 0 && (rq.attempts < 3 || rq.attempts > 10)) return kEncodeBadAttempts;

  // 2. The window.
  WindowGuard guard;
  if (show_progress) {
    guard.window = progress::OpenProgress(kProgressCaption, ZK_CLIP_ENCRYPT);
    if (!guard.window) return kEncodeNoWindow;
    progress::SetProgressText(guard.window, progress::kPreparingFiles);
  }

  // 3. The total, with cancel polling.
  uint64_t total = 0;
  if (int32_t rc = MeasureItemPolled(rq.source, total, guard.window); rc < 0) return rc;
  if (total == 0) return kCancelled;
  uint64_t steps = total / format::kPieceSize;
  if (steps < 1) steps = 10;
  progress::SetProgressRange(guard.window, static_cast<int32_t>(std::min<uint64_t>(steps, INT32_MAX)), 1);

  // 4. Settings and folders. A disguise left on by an earlier list job would give volumes
  // with an image but no trailer, which no reader opens: this job writes plain volumes.
  WriterSettings& s = Settings();
  s.disguised = false;
  s.disguise_path.clear();
  s.disguise_length = 0;
  s.continuation = false;
  const std::u16string out_folder_text = TrimSpaces(rq.output_folder);
  const std::u16string out_name_text = TrimSpaces(rq.output_name);
  if (!out_folder_text.empty() && !platform::IsDirectory(out_folder_text)) return kEncodeNoOutputFolder;
  const std::size_t sep = platform::LastSeparator(rq.source);
  if (sep == std::u16string::npos) return kFailed;
  const std::u16string base = rq.source.substr(0, sep);
  const std::u16string folder = out_folder_text.empty() ? base : out_folder_text;

  // 5. The output path.
  const std::u16string name =
      out_name_text.empty() ? DefaultOutputName(platform::AfterLastSeparator(rq.source)) : out_name_text;
  const std::u16string output = platform::JoinPath(folder, name);

  // 6. An existing output.
  if (format::ExistFile(output)) {
    if (platform::IsDirectory(output)) return kEncodeFolderInTheWay;
    if (overwrite_mode == 0) return kEncodeOutputExists;
    if (overwrite_mode == 2) {
      progress::OverwriteYesNoDialog dialog;
      dialog.message = output;
      if (dialog.DoModal() != progress::kIdOk) return kEncodeDeclined;
    }
    RemoveFile(output);
  }

  // 7. The container. Names other than ".zf4" carry volume numbers whenever the container
  // is split, so that a reader can find every volume from the first.
  const bool is_folder = platform::IsDirectory(rq.source);
  s.folder_flag = is_folder ? 1 : 0;
  const uint32_t predicted = PredictExtraVolumes(total, format::SplitThreshold(), 0);
  const std::size_t dot = platform::LastFullStop(output);
  const std::u16string stem = dot == std::u16string::npos ? output : output.substr(0, dot);
  const std::u16string extension = dot == std::u16string::npos ? std::u16string() : output.substr(dot);
  const bool numbered = predicted > 0 && extension != format::kContainerExtension;
  const int width = format::DigitCount(uint64_t{predicted} + 1);
  const std::u16string first_volume = numbered ? VolumeName(stem, extension, 0, width, true) : output;

  std::vector<std::u16string> volumes;
  EncryptContext c;
  c.password = rq.password;
  c.layout = layout;
  c.delete_mode = delete_mode;
  c.attempts = rq.attempts;
  c.progress = guard.window;
  c.predicted_extra = predicted;
  c.version = format::kVersionUtf16;
  format::Store32(&c.header[format::kOffMagic], format::kMagic);
  c.header[format::kOffFolderFlag] = 0;
  c.header[format::kOffVolumeMark] = format::kFirstVolumeMark;
  format::Store16(&c.header[format::kOffSplitMiB], format::kDefaultSplitMiB);
  c.base_folder = base;
  c.created = &volumes;
  c.stem = stem;
  c.extension = extension;
  c.number_width = width;

  int32_t rc = is_folder ? EncryptFolderTree(rq.source, first_volume, c)
                         : EncryptFileEntry(rq.source, first_volume, c);
  if (rc == kOk && c.output.is_open() && !c.output.Close()) rc = kFailed;
  (void)c.output.Close();
  if (rc == kOk && volumes.empty()) rc = kFailed;

  // 9. The final header, and the names for the number of volumes actually made.
  if (rc == kOk && c.split_off > 0 && !RewriteFirstHeader(volumes.front(), c, 0)) rc = kFailed;
  if (rc == kOk && (numbered || c.split_off > 0) && !RenameVolumes(volumes, c, numbered)) rc = kFailed;

  // 8. A failure removes every volume made (a folder in the way is never touched).
  if (rc != kOk) {
    for (const auto& v : volumes) RemoveFile(v);
    if (platform::Exists(output) && !platform::IsDirectory(output)) RemoveFile(output);
    return rc;
  }
  const std::u16string container = volumes.front();

  // 10. The self-decrypting program; the container gives way to it.
  int32_t result = kOk;
  if (self_decrypting) {
    int32_t built = sfx::BuildSelfDecryptingExe(container, rq.icon, guard.window, overwrite_mode,
                                                rq.second_text, rq.first_text);
    const bool renamed = built > 100;
    if (renamed) built -= sfx::kRenamedOffset;
    if (built < 0) return built;
    result = built;
    // When the program took the container's own name, the container is already gone.
    if (!renamed) {
      if (delete_mode == 2) {
        if (!WipeItem(container)) RemoveFile(container);
      } else {
        RemoveFile(container);
      }
    }
  }

  // The source goes only now, after everything above succeeded. A folder holding what no
  // container keeps (links, unreadable names) stays.
  if (delete_mode > 0 && !(is_folder && HasUnstorableEntry(rq.source))) {
    if (delete_mode == 2) {
      (void)WipeItem(rq.source);
    } else if (is_folder) {
      (void)wipe::DeleteFolders(rq.source);
    } else {
      RemoveFile(rq.source);
    }
  }
  return result;
}

}  // namespace zk::encrypt
