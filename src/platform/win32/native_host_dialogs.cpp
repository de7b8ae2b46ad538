// The questions and message boxes: modal dialogs from templates 1008, 1011 and 1045 and the
// system's message box. The engine has shortened the path and checks the answers; a
// question that cannot be shown gets the silent host's answer.
#include <string>

#include "platform/win32/native_host_ids.h"
#include "platform/win32/native_host_internal.h"

namespace zk::platform::native {
namespace {

static_assert(ZK_MB_OK == MB_OK && ZK_MB_OKCANCEL == MB_OKCANCEL &&
              ZK_MB_ABORTRETRYIGNORE == MB_ABORTRETRYIGNORE && ZK_MB_YESNOCANCEL == MB_YESNOCANCEL &&
              ZK_MB_YESNO == MB_YESNO && ZK_MB_RETRYCANCEL == MB_RETRYCANCEL);
static_assert(ZK_MB_ICONERROR == MB_ICONERROR && ZK_MB_ICONQUESTION == MB_ICONQUESTION &&
              ZK_MB_ICONWARNING == MB_ICONWARNING && ZK_MB_ICONINFORMATION == MB_ICONINFORMATION);
static_assert(ZK_ID_OK == IDOK && ZK_ID_CANCEL == IDCANCEL && ZK_ID_ABORT == IDABORT &&
              ZK_ID_RETRY == IDRETRY && ZK_ID_IGNORE == IDIGNORE && ZK_ID_YES == IDYES && ZK_ID_NO == IDNO);

// What a question's window needs at initialisation.
struct Question {
  const char16_t* caption;
  const char16_t* path_line;  // null for the empty-folder question
};

void InitQuestion(HWND window, const Question& q) {
  SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(&q));
  if (q.caption && *q.caption) SetWindowTextW(window, W(q.caption));
  if (q.path_line) SetDlgItemTextW(window, ZK_IDC_FILE_LINE, W(q.path_line));
  SetWindowIcons(window);
}

// Yes, overwrite all, no: closed with the answer; Cancel and Esc: closed with cancel.
INT_PTR CALLBACK OverwriteProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    InitQuestion(window, *reinterpret_cast<const Question*>(lparam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wparam)) {
    case IDYES:
      EndDialog(window, ZK_OVERWRITE_YES);
      return TRUE;
    case ZK_IDC_OVERWRITE_ALL:
      EndDialog(window, ZK_OVERWRITE_ALL);
      return TRUE;
    case IDNO:
      EndDialog(window, ZK_OVERWRITE_NO);
      return TRUE;
    case IDCANCEL:
      EndDialog(window, ZK_OVERWRITE_CANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

// OK and Cancel (Esc and the close box arrive as Cancel): closed with the button's number.
INT_PTR CALLBACK OkCancelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    InitQuestion(window, *reinterpret_cast<const Question*>(lparam));
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    EndDialog(window, LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

// Runs a question modally over the current owner; `unasked` when it cannot be shown.
INT_PTR Ask(int template_id, DLGPROC proc, const Question& q, INT_PTR unasked) {
  INT_PTR r = DialogBoxParamW(Module(), MAKEINTRESOURCEW(template_id), ModalOwner(), proc,
                              reinterpret_cast<LPARAM>(&q));
  return r == -1 ? unasked : r;
}

}  // namespace

int32_t ZK_CALL Overwrite(void*, const char16_t* caption, const char16_t* path_line, const char16_t*,
                          const char16_t*) {
  return static_cast<int32_t>(Ask(ZK_IDD_OVERWRITE, OverwriteProc, {caption, path_line}, ZK_OVERWRITE_NO));
}

int32_t ZK_CALL OverwriteYesNo(void*, const char16_t* caption, const char16_t* path_line, const char16_t*,
                               const char16_t*) {
  return static_cast<int32_t>(Ask(ZK_IDD_OVERWRITE_YES_NO, OkCancelProc, {caption, path_line}, ZK_ID_CANCEL));
}

int32_t ZK_CALL EmptyFolders(void*, const char16_t* caption, const char16_t*) {
  return static_cast<int32_t>(Ask(ZK_IDD_EMPTY_FOLDER, OkCancelProc, {caption, nullptr}, ZK_ID_OK));
}

int32_t ZK_CALL MessageBoxOf(void*, const char16_t* text, const char16_t* caption, int32_t icon,
                             int32_t buttons) {
  UINT type = (static_cast<UINT>(icon) & MB_ICONMASK) | (static_cast<UINT>(buttons) & MB_TYPEMASK);
  HWND owner = ModalOwner();
  if (!owner) type |= MB_TASKMODAL;  // still modal for the thread's windows
  // 0 when the box cannot be shown: the engine then takes the box's safe answer.
  return MessageBoxW(owner, W(text), W(caption), type);
}

}  // namespace zk::platform::native
