/*
 * Drives a job's progress window and turns one examined item into a finished or abandoned
 * container set.
 */
#include "encrypt/job_steps.h"

#include <algorithm>
#include <climits>

#include "encrypt/folder_walk.h"
#include "format/container_format.h"
#include "progress/texts.h"

namespace zk::encrypt {

bool JobWindow::Open() {
  window_ = progress::OpenProgress(kProgressCaption, ZK_CLIP_ENCRYPT);
  if (!window_) return false;
  progress::SetProgressText(window_, progress::kPreparingFiles);
  return true;
}

void JobWindow::SetRangeFor(uint64_t total, uint64_t fallback) {
  uint64_t steps = total / format::kPieceSize;
  // The division rounds down, so a total smaller than one piece also takes the fallback.
  if (steps < 1) steps = fallback;
  // Capped before the cast, since a larger count would not fit int32_t.
  progress::SetProgressRange(window_, static_cast<int32_t>(std::min<uint64_t>(steps, INT32_MAX)), 1);
}

void JobWindow::Close() {
  if (window_) progress::DestroyProgress(window_);
  // Cleared so that the destructor's Close after an explicit one does nothing.
  window_ = nullptr;
}

int32_t WriteItem(ContainerSet& set, const ItemSnapshot& item) {
  int32_t rc = item.Write(set.context());
  if (rc != kOk) {
    set.Abandon();
    return rc;
  }
  return set.Finish();
}

}  // namespace zk::encrypt
