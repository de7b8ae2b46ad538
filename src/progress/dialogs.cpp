/*
 * Puts the engine's questions to the current host and narrows the replies to known results. Each
 * call works on its own copy of the host record. The two overwrite dialogs share their message
 * text but differ in shortening and callback, while message boxes pass through HostMessageBox,
 * whose raw reply ShowMessageBox checks.
 */
#include "progress/dialogs.h"

#include "progress/host.h"
#include "progress/progress.h"
#include "progress/text_ids.h"
#include "progress/texts.h"

namespace zk::progress {

std::u16string OverwriteMessage() {
  std::u16string m = kOverwriteLine1;
  m += u'\n';
  m += kOverwriteLine2;
  return m;
}

std::u16string OverwriteDialog::ShownPath() const {
  return ShortenForDisplay(message, kOverwriteLineShorten);
}

int32_t OverwriteDialog::DoModal() {
  // Cancel returns without setting answer, so a reused dialog would otherwise still show its
  // previous choice.
  answer = OverwriteChoice::kNone;
  ZkHostCallbacks h = CurrentHost();
  const std::u16string shown = ShownPath();
  const std::u16string text = OverwriteMessage();
  // The host gets the path twice, shortened for display and in full; the shortened copy and the
  // text are locals that end with this call.
  int32_t r = h.overwrite(h.user, kOverwriteCaption, shown.c_str(), text.c_str(), message.c_str());
  switch (r) {
    case ZK_OVERWRITE_YES:
      answer = OverwriteChoice::kYes;
      return kIdOk;
    case ZK_OVERWRITE_ALL:
      answer = OverwriteChoice::kOverwriteAll;
      return kIdOk;
    case ZK_OVERWRITE_NO:
      answer = OverwriteChoice::kNo;
      return kIdOk;
    default:  // cancel, Esc, or an answer the question does not have
      return kIdCancel;
  }
}

std::u16string OverwriteYesNoDialog::ShownPath() const {
  return ShortenForDisplay(message, kYesNoLineShorten);
}

int32_t OverwriteYesNoDialog::DoModal() {
  ZkHostCallbacks h = CurrentHost();
  const std::u16string shown = ShownPath();
  const std::u16string text = OverwriteMessage();
  int32_t r = h.overwrite_yes_no(h.user, kOverwriteCaption, shown.c_str(), text.c_str(), message.c_str());
  // Any reply other than OK counts as no, so an unexpected value cannot approve an overwrite.
  return r == kIdOk ? kIdOk : kIdCancel;
}

int32_t EmptyFolderDialog::DoModal() {
  ZkHostCallbacks h = CurrentHost();
  return h.empty_folders(h.user, kEmptyFolderCaption, kEmptyFolderText) == kIdOk ? kIdOk : kIdCancel;
}

int32_t HostMessageBox(const ZkHostCallbacks& h, std::u16string_view text, std::u16string_view caption,
                       int32_t icon, int32_t buttons) {
  // This callback is optional and stays null when the host did not give it.
  if (h.message_box_text) {
    const IdentifiedText t = IdentifyText(text, TextKind::kMessage);
    const IdentifiedText c = IdentifyText(caption, TextKind::kCaption);
    const ZkText tv = t.View(), cv = c.View();
    return h.message_box_text(h.user, &tv, &cv, icon, buttons);
  }
  // A string_view need not end in a NUL, so copies are made for the C-string callback.
  const std::u16string t(text), c(caption);
  return h.message_box(h.user, t.c_str(), c.c_str(), icon, buttons);
}

int32_t ShowMessageBox(std::u16string_view text, std::u16string_view caption, int32_t icon, int32_t buttons) {
  int32_t r = HostMessageBox(CurrentHost(), text, caption, icon, buttons);
  // A yes/no box answered with ZK_ID_CANCEL returns ZK_ID_NO, for example.
  return IsAnswerOf(buttons, r) ? r : SafeAnswer(buttons);
}

}  // namespace zk::progress
