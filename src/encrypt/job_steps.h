// Steps that the list jobs and the single-item job share: the job's progress window and
// writing one item into its container set.
#pragma once

#include <cstdint>
#include <string>

#include "encrypt/container_set.h"
#include "progress/progress.h"
#include "progress/texts.h"

namespace zk::encrypt {

// The one owner of a job's progress window: it closes the window when the job ends, however
// it ends.
class JobWindow {
 public:
  JobWindow() = default;
  ~JobWindow() { Close(); }
  JobWindow(const JobWindow&) = delete;
  JobWindow& operator=(const JobWindow&) = delete;

  // Opens the encryption window and shows that the files are being prepared; false when
  // the host gave no window.
  bool Open();
  // Sets the range to one step per piece of total, or to `fallback` steps when that is 0.
  void SetRangeFor(uint64_t total, uint64_t fallback);
  void Close();
  progress::ProgressDialog* get() const { return window_; }

 private:
  progress::ProgressDialog* window_ = nullptr;
};

class ItemSnapshot;

// Writes the item (a file, or every file its snapshot listed below a folder) into the set and
// finishes it, or abandons the set when anything failed. The writers' result, or -1 when
// finishing failed.
int32_t WriteItem(ContainerSet& set, const ItemSnapshot& item);

// The caption of the encryption window.
inline constexpr const auto& kProgressCaption = progress::kEncryptingCaption;

}  // namespace zk::encrypt
