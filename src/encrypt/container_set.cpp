/*
 * Builds the output volumes of one container under temporary names and moves them to their real
 * names only once the whole set is written. Open makes the first volume and Split closes the
 * current one and starts the next, both through CreateVolume, which resets the shared
 * EncryptContext that carries the open file and its counters. Finish closes the set, rewrites the
 * first header with the real volume count and renames. Abandon, also run by the destructor on an
 * unfinished set, deletes the temporaries.
 */
#include "encrypt/container_set.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "format/set_names.h"
#include "format/split_threshold.h"
#include "format/temporary_file.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "progress/dialogs.h"
#include "progress/texts.h"

namespace zk::encrypt {
namespace {

using platform::File;
using platform::OpenMode;

void ShowError(std::u16string_view text) {
  progress::ShowMessageBox(text, progress::kProductCaption, ZK_MB_ICONERROR, ZK_MB_OK);
}

// Clears the attributes first because Windows refuses to delete a read-only file. Both results are
// ignored, so cleanup continues past a file that cannot be removed.
void Remove(const std::u16string& path) {
  (void)platform::SetFileAttributes(path, platform::kFileAttributeNormal);
  (void)platform::DeleteFile(path);
}

}  // namespace

ContainerSet::ContainerSet(const WriterSettings& settings, SetPlan plan) : plan_(std::move(plan)) {
  context_.settings = settings;
  // The context points back at this object, so the pointer holds only while the set stays at the
  // same address.
  context_.set = this;
  context_.base_folder = plan_.base_folder;
}

ContainerSet::~ContainerSet() {
  if (!done_) Abandon();
}

format::HeaderFields ContainerSet::Fields(bool continuation, bool sealed) const {
  const WriterSettings& s = context_.settings;
  format::HeaderFields f;
  f.attempts = s.attempts;
  f.revision = s.revision;
  f.version = s.version;
  f.layout = s.layout;
  f.predicted_extra = plan_.predicted_extra;
  // Only a prediction at this point; Finish overwrites it in the first header, while continuation
  // headers keep it.
  f.extra_volumes = plan_.predicted_extra;
  f.folder_flag = plan_.folder ? 1 : 0;
  f.continuation = continuation;
  f.split_threshold = format::SplitThreshold();
  f.sealed = sealed;
  return f;
}

// Requires threshold > image_length, since the subtraction is unsigned and its result is the
// divisor. With no image and a threshold of 1000, size 2500 gives 2 extra volumes, while size 2000
// gives 2 and then drops to 1, because the data exactly fills two volumes.
uint32_t PredictExtraVolumes(uint64_t size, uint64_t threshold, uint32_t image_length) {
  uint64_t q = size / (threshold - image_length);
  if (q != 0 && size % threshold == 0) --q;
  return static_cast<uint32_t>(std::min<uint64_t>(q, UINT32_MAX - 1));
}

// The digit width comes from the predicted count, whereas Finish names the set from the count
// actually made.
std::u16string ContainerSet::FirstName() const {
  const int width = format::DigitCount(uint64_t{plan_.predicted_extra} + 1);
  return format::VolumeName(plan_.stem, plan_.extension, 0, width, plan_.numbered_first);
}

// Knows only the temporary paths, so it matches nothing once Finish or Abandon has cleared the
// list.
bool ContainerSet::IsOwnVolume(std::u16string_view path) const {
  for (const auto& t : temporaries_)
    if (platform::SamePathText(t, path)) return true;
  return false;
}

int32_t ContainerSet::Open() {
  if (context_.output.is_open()) return kOk;
  if (!temporaries_.empty() || done_) return kFailed;  // a set has one first volume
  return CreateVolume(false);
}

int32_t ContainerSet::Split() {
  // Queued writes must be finished before the file they go to is closed.
  context_.writeback.Drain();
  if (!context_.output.Close()) return kFailed;
  return CreateVolume(true);
}

// Makes a volume: its temporary file, the disguise image and the header. The first volume's
// attempt blocks stay zero until Finish seals it.
int32_t ContainerSet::CreateVolume(bool continuation) {
  EncryptContext& c = context_;
  WriterSettings& s = c.settings;
  std::u16string path;
  auto file = format::CreateTemporary(platform::UpToLastSeparator(plan_.stem), path);
  if (!file) return kFailed;
  // Recorded before anything is written, so that Abandon also deletes a volume whose creation
  // fails halfway.
  temporaries_.push_back(path);
  ++volumes_;

  if (s.disguised) {
    if (s.disguise_path == format::kBuiltinDisguiseName) {
      if (!file->Write(format::BuiltinDisguiseImage(), format::kBuiltinDisguiseSize)) return kFailed;
      s.disguise_length = format::kBuiltinDisguiseSize;
    } else {
      auto image = File::Open(s.disguise_path, OpenMode::kRead);
      if (!image) {
        if (image.error().IsNotFound())
          ShowError(kMsgDisguiseMissing);
        else
          ShowError(FormatMessage(kMsgUnreadable, s.disguise_path));
        return kDisguiseUnreadable;
      }
      uint8_t piece[512];
      uint64_t copied = 0;
      for (;;) {
        auto n = image->Read(piece, sizeof piece);
        if (!n) {
          ShowError(FormatMessage(kMsgUnreadable, s.disguise_path));
          return kDisguiseUnreadable;
        }
        if (*n == 0) break;
        if (!file->Write(piece, *n)) return kFailed;
        copied += *n;
      }
      if (copied > UINT32_MAX) return kFailed;
      // Taken from the bytes really copied, because Finish uses this length as the offset of the
      // first header.
      s.disguise_length = static_cast<uint32_t>(copied);
    }
  }

  format::HeaderBytes h;
  // A continuation volume is sealed at once, as its header is not rewritten later.
  if (!format::BuildHeader(Fields(continuation, continuation), h)) return kFailed;
  if (!file->Write(h.data(), h.size())) return kFailed;
  c.output = std::move(*file);
  c.written = (s.disguised ? s.disguise_length : 0) + h.size();
  c.writeback_mark = 0;
  c.pending_bytes = 0;
  return kOk;
}

int32_t ContainerSet::Finish() {
  // A repeated call reports the earlier outcome: no names although volumes were made means the set
  // was abandoned.
  if (done_) return names_.empty() && volumes_ > 0 ? kFailed : kOk;
  if (volumes_ == 0) {
    done_ = true;
    return kOk;
  }
  EncryptContext& c = context_;
  const WriterSettings& s = c.settings;
  const uint64_t image = s.disguised ? s.disguise_length : 0;

  // The trailer ends the last volume; the first header gets the count made and its seal.
  bool ok = FlushOutput(c);
  c.writeback.Drain();
  if (s.disguised) {
    auto trailer = format::EncodeTrailer(s.disguise_length);
    ok = static_cast<bool>(c.output.Write(trailer.data(), trailer.size()));
  }
  format::HeaderFields fields = Fields(false, true);
  fields.extra_volumes = split_off();
  format::HeaderBytes h;
  ok = ok && format::BuildHeader(fields, h);
  // With a single volume the open output is still the first one; otherwise the last volume is
  // closed and the first reopened. Close stands before `&& ok` so that it runs even after an
  // earlier failure.
  if (split_off() == 0) {
    ok = ok && c.output.Seek(static_cast<int64_t>(image)) && c.output.Write(h.data(), h.size());
    ok = c.output.Close() && ok;
  } else {
    ok = c.output.Close() && ok;
    if (ok) {
      auto first = File::Open(temporaries_.front(), OpenMode::kReadWrite);
      ok = first && first->Seek(static_cast<int64_t>(image)) && first->Write(h.data(), h.size()) &&
           first->Close();
    }
  }
  if (!ok) {
    Abandon();
    return kFailed;
  }

  // The real names, the first one last: until it is there, nothing of the set opens.
  const auto names = format::CompleteSetNames(plan_.stem, plan_.extension, split_off() + 1);
  for (std::size_t i = names.size(); i-- > 0;) {
    if (platform::Exists(names[i]) && !platform::IsDirectory(names[i]))
      (void)platform::SetFileAttributes(names[i], platform::kFileAttributeNormal);
    if (!platform::MoveFile(temporaries_[i], names[i], platform::MoveMode::kReplace)) {
      // Takes back the volumes already renamed. If the move fails at i = 1 of three, names[2] is
      // deleted here, the list shrinks to two, and Abandon deletes temporaries 0 and 1.
      for (std::size_t k = i + 1; k < names.size(); ++k) Remove(names[k]);
      temporaries_.resize(i + 1);
      Abandon();
      return kFailed;
    }
  }
  names_ = names;
  temporaries_.clear();
  done_ = true;
  return kOk;
}

// Closes the output before deleting, since an open file may refuse deletion. Setting done_ makes a
// later Open fail and keeps the destructor from repeating the work.
void ContainerSet::Abandon() {
  context_.pending_bytes = 0;
  context_.writeback.Drain();
  (void)context_.output.Close();
  for (const auto& t : temporaries_) Remove(t);
  temporaries_.clear();
  names_.clear();
  done_ = true;
}

}  // namespace zk::encrypt
