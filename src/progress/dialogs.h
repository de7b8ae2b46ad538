// The engine's questions and message boxes as models: each holds what it asks, asks the
// registered host and reads back a checked answer. Engines make one on the stack, set its
// message where it has one, call DoModal and read the result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zark/zark.h"

namespace zk::progress {

// Modal results of the dialogs.
inline constexpr int32_t kIdOk = ZK_ID_OK;
inline constexpr int32_t kIdCancel = ZK_ID_CANCEL;

// The answer of the four-button overwrite question.
enum class OverwriteChoice : int32_t { kNone = 0, kYes = 1, kOverwriteAll = 2, kNo = 3 };

// "This file exists; overwrite it?" with yes / overwrite all / no / cancel. Used by the
// readers, which keep Overwrite all for the rest of their run.
class OverwriteDialog {
 public:
  // The full path of the file that exists; set before DoModal.
  std::u16string message;
  // After DoModal: yes, overwrite all or no; kNone after cancel.
  OverwriteChoice answer = OverwriteChoice::kNone;

  // Asks the host. Returns kIdOk after yes, overwrite all or no, kIdCancel after cancel.
  int32_t DoModal();
  // The path as the question shows it (shortened to one line).
  std::u16string ShownPath() const;
};

// The same question with yes and no only. Used by the writers.
class OverwriteYesNoDialog {
 public:
  std::u16string message;  // the full path of the file that exists

  // Asks the host. Returns kIdOk for yes, kIdCancel for no.
  int32_t DoModal();
  std::u16string ShownPath() const;
};

// "Empty folders cannot be encrypted; go on without them?" Returns kIdOk to go on,
// kIdCancel to stop.
class EmptyFolderDialog {
 public:
  int32_t DoModal();
};

// A message box through the host: text, caption, icon (ZK_MB_ICON*) and buttons (ZK_MB_*).
// Returns the ZK_ID_* of the chosen button; an answer that is not one of the box's buttons
// becomes the box's safe answer (OK, No or Cancel).
int32_t ShowMessageBox(std::u16string_view text, std::u16string_view caption, int32_t icon, int32_t buttons);

// The same through a given host record, with the host's answer as it came (unchecked); hosts
// with the text callbacks get the texts with their identifiers.
int32_t HostMessageBox(const ZkHostCallbacks& host, std::u16string_view text, std::u16string_view caption,
                       int32_t icon, int32_t buttons);

// The two lines under the path in both overwrite questions, joined by a line break.
std::u16string OverwriteMessage();

}  // namespace zk::progress
