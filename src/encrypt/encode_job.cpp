#include "encrypt/encode_job.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "encrypt/container_set.h"
#include "encrypt/folder_walk.h"
#include "encrypt/job_steps.h"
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

// The output's path from the request: the given folder (else the source's own) and name
// (else one made from the source's name). 0, or -8 for a given folder that does not exist.
int32_t OutputPath(const EncodeRequest& rq, std::u16string& output) {
  const std::u16string folder_text = TrimSpaces(rq.output_folder);
  const std::u16string name_text = TrimSpaces(rq.output_name);
  if (!folder_text.empty() && !platform::IsDirectory(folder_text)) return kEncodeNoOutputFolder;
  const std::u16string folder =
      folder_text.empty() ? std::u16string(platform::UpToLastSeparator(rq.source)) : folder_text;
  const std::u16string name =
      name_text.empty() ? DefaultOutputName(platform::AfterLastSeparator(rq.source)) : name_text;
  output = platform::JoinPath(folder, name);
  return kOk;
}

// The overwrite rule for an existing output: 0 go on (the old output stays until the new
// one takes its name), or the result that ends the job.
int32_t MayReplace(const std::u16string& output, int32_t overwrite_mode) {
  if (!format::ExistFile(output)) return kOk;
  if (platform::IsDirectory(output)) return kEncodeFolderInTheWay;
  if (overwrite_mode == 0) return kEncodeOutputExists;
  if (overwrite_mode == 2) {
    progress::OverwriteYesNoDialog dialog;
    dialog.message = output;
    if (dialog.DoModal() != progress::kIdOk) return kEncodeDeclined;
  }
  return kOk;
}

// The set for the output: names other than ".zf4" carry volume numbers whenever the
// container is split, so that a reader finds every volume from the first.
SetPlan PlanOutput(const std::u16string& source, const std::u16string& output, uint64_t total) {
  SetPlan plan;
  plan.folder = platform::IsDirectory(source);
  plan.base_folder = source.substr(0, platform::LastSeparator(source));
  plan.predicted_extra = PredictExtraVolumes(total, format::SplitThreshold(), 0);
  const std::size_t dot = platform::LastFullStop(output);
  plan.stem = dot == std::u16string::npos ? output : output.substr(0, dot);
  plan.extension = dot == std::u16string::npos ? std::u16string() : output.substr(dot);
  plan.numbered_first = plan.predicted_extra > 0 && plan.extension != format::kContainerExtension;
  return plan;
}

// The self-decrypting program made from the container, which then gives way to it. The
// builder's result (3..7: built, personalisation stopped), or its negative result.
int32_t BuildProgram(const EncodeRequest& rq, const std::u16string& container,
                     progress::ProgressDialog* window, int32_t overwrite_mode, int32_t delete_mode) {
  int32_t built =
      sfx::BuildSelfDecryptingExe(container, rq.icon, window, overwrite_mode, rq.second_text, rq.first_text);
  const bool renamed = built > 100;
  if (renamed) built -= sfx::kRenamedOffset;
  if (built < 0) return built;
  // When the program took the container's own name, the container is already gone.
  if (!renamed) {
    if (delete_mode == 2) {
      if (!WipeItem(container)) RemoveFile(container);
    } else {
      RemoveFile(container);
    }
  }
  return built;
}

// The source goes only after everything succeeded. A folder holding what no container
// keeps (links, names the format cannot hold), or whose files are no longer the ones that
// were written, stays.
void RemoveSource(const ItemSnapshot& written, int32_t delete_mode) {
  if (delete_mode == 0) return;
  const std::u16string& source = written.path();
  const bool is_folder = written.is_folder();
  if (is_folder) {
    const ItemSnapshot now = ItemSnapshot::Take(source);
    if (now.HasUnstorableEntry() || !now.SameFilesAs(written)) return;
  }
  if (delete_mode == 2) {
    (void)WipeItem(source);
  } else if (is_folder) {
    (void)wipe::DeleteFolders(source);
  } else {
    RemoveFile(source);
  }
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
  if (rq.source.empty()) return kEncodeNoSource;
  if (rq.source.size() > kEncodeMaxSourceChars) return kEncodePathTooLong;
  if (!rq.password || !*rq.password) return kEncodeNoPassword;
  const int32_t self_decrypting = Clamp(rq.self_decrypting, 1);
  const int32_t delete_mode = Clamp(rq.delete_mode, 2);
  const int32_t overwrite_mode = Clamp(rq.overwrite_mode, 2);
  const int32_t show_progress = Clamp(rq.progress, 1);
  if (rq.attempts != 0 && (rq.attempts < 3 || rq.attempts > 10)) return kEncodeBadAttempts;

  JobWindow window;
  if (show_progress && !window.Open()) return kEncodeNoWindow;
  uint64_t total = 0;
  const ItemSnapshot item = ItemSnapshot::Take(rq.source, true, window.get());
  if (int32_t rc = item.Measure(total); rc < 0) return rc;
  if (total == 0) return kCancelled;
  window.SetRangeFor(total, 10);

  // The writer settings of this job alone: plain volumes (no disguise, whatever a list job
  // used before), the version this writer makes.
  WriterSettings settings;
  settings.password = rq.password;
  settings.layout = Clamp(rq.layout, 1);
  settings.attempts = rq.attempts;
  settings.progress = window.get();

  std::u16string output;
  if (int32_t rc = OutputPath(rq, output); rc != kOk) return rc;
  if (platform::LastSeparator(rq.source) == std::u16string::npos) return kFailed;
  if (int32_t rc = MayReplace(output, overwrite_mode); rc != kOk) return rc;

  ContainerSet set(settings, PlanOutput(rq.source, output, total));
  if (int32_t rc = WriteItem(set, item); rc != kOk) return rc;
  if (set.names().empty()) return kFailed;

  int32_t result = kOk;
  if (self_decrypting) {
    result = BuildProgram(rq, set.names().front(), window.get(), overwrite_mode, delete_mode);
    if (result < 0) return result;
  }
  RemoveSource(item, delete_mode);
  return result;
}

}  // namespace zk::encrypt
