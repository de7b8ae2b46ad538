// The progress window: a modeless window from template 1009 over the engine's progress
// model. The model decides what is shown and when to ask before cancelling; the window shows
// the state it is given and reports the Cancel button, Esc and the close box to the next pump.
#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/native_host_ids.h"
#include "platform/win32/native_host_internal.h"

namespace zk::platform::native {
namespace {

struct ProgressView {
  HWND window = nullptr;
  HWND owner = nullptr;         // the window disabled while this one is open
  bool owner_disabled = false;  // whether opening this window disabled it
  int32_t clip_kind = -1;
  bool clip_open = false;
  bool cancel_pressed = false;  // Cancel, Esc or the close box since the last pump
  // What the controls show now, so that an unchanged state costs no redraw.
  std::u16string file_line;
  std::u16string time_left;
  int32_t position = 0;
  int32_t range_low = 0;
  int32_t range_high = 0;
  bool shown = false;
};

std::mutex g_views_mutex;
std::vector<ProgressView*> g_views;  // open windows, oldest first

ProgressView* Find(intptr_t token) {
  std::lock_guard<std::mutex> lock(g_views_mutex);
  auto* v = reinterpret_cast<ProgressView*>(token);
  return std::find(g_views.begin(), g_views.end(), v) != g_views.end() ? v : nullptr;
}

// The open progress window that `window` is or lies inside, or null.
ProgressView* ViewOfWindow(HWND window) {
  if (!window) return nullptr;
  HWND root = GetAncestor(window, GA_ROOT);
  std::lock_guard<std::mutex> lock(g_views_mutex);
  for (ProgressView* v : g_views)
    if (v->window && v->window == root) return v;
  return nullptr;
}

// The application window a new progress window is opened over: the root owner of the
// thread's active window; over another progress window, the window that one was opened over.
HWND ResolveOwner() {
  HWND active = GetActiveWindow();
  if (!active) return nullptr;
  HWND root = GetAncestor(active, GA_ROOTOWNER);
  if (ProgressView* v = ViewOfWindow(root)) return v->owner;
  return root;
}

void CloseClip(ProgressView* v) {
  if (!v->clip_open) return;
  HWND clip = GetDlgItem(v->window, ZK_IDC_ANIMATION);
  SendMessageW(clip, ACM_STOP, 0, 0);
  SendMessageW(clip, ACM_OPENW, 0, 0);  // no clip: the area goes blank
  v->clip_open = false;
}

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* v = reinterpret_cast<ProgressView*>(lparam);
      SetWindowLongPtrW(window, DWLP_USER, lparam);
      v->window = window;
      SetWindowIcons(window);
      const int clip = v->clip_kind == ZK_CLIP_ENCRYPT   ? ZK_IDR_CLIP_ENCRYPT
                       : v->clip_kind == ZK_CLIP_DECRYPT ? ZK_IDR_CLIP_DECRYPT
                                                         : 0;
      if (clip) {
        // The control plays the clip in a loop by itself (auto-play).
        v->clip_open =
            SendMessageW(GetDlgItem(window, ZK_IDC_ANIMATION), ACM_OPENW, reinterpret_cast<WPARAM>(Module()),
                         reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(clip))) != 0;
      }
      return TRUE;  // the focus goes to Cancel, so that Esc reaches it
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDCANCEL) {
        // Cancel, Esc and the close box: the engine asks for confirmation at its next pump.
        if (auto* v = reinterpret_cast<ProgressView*>(GetWindowLongPtrW(window, DWLP_USER)))
          v->cancel_pressed = true;
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

HWND NewestProgressWindow() {
  std::lock_guard<std::mutex> lock(g_views_mutex);
  const DWORD thread = GetCurrentThreadId();
  for (auto it = g_views.rbegin(); it != g_views.rend(); ++it)
    if ((*it)->window && GetWindowThreadProcessId((*it)->window, nullptr) == thread) return (*it)->window;
  return nullptr;
}

intptr_t ZK_CALL ProgressOpen(void*, const char16_t* caption, int32_t clip_kind) {
  EnsureCommonControls();
  auto* v = new (std::nothrow) ProgressView;
  if (!v) return 0;  // not a live view: every later call on it is ignored
  v->clip_kind = clip_kind;
  v->owner = ResolveOwner();
  if (v->owner && IsWindowEnabled(v->owner)) {
    EnableWindow(v->owner, FALSE);
    v->owner_disabled = true;
  }
  {
    std::lock_guard<std::mutex> lock(g_views_mutex);
    g_views.push_back(v);
  }
  // No parent: the window has its own taskbar button while its owner is disabled.
  CreateDialogParamW(Module(), MAKEINTRESOURCEW(ZK_IDD_PROGRESS), nullptr, ProgressProc,
                     reinterpret_cast<LPARAM>(v));
  if (!v->window && v->owner_disabled) {
    // No window to show: the owner must not stay disabled for nothing.
    EnableWindow(v->owner, TRUE);
    v->owner_disabled = false;
  }
  if (v->window) SetWindowTextW(v->window, W(caption));
  return reinterpret_cast<intptr_t>(v);
}

void ZK_CALL ProgressCaption(void*, intptr_t view, const char16_t* caption) {
  ProgressView* v = Find(view);
  if (v && v->window) SetWindowTextW(v->window, W(caption));
}

void ZK_CALL ProgressShow(void*, intptr_t view, const char16_t* file_line, int32_t position,
                          int32_t range_low, int32_t range_high, const char16_t* time_left,
                          int32_t clip_kind) {
  ProgressView* v = Find(view);
  if (!v || !v->window) return;
  if (!v->shown || v->file_line != file_line) {
    v->file_line = file_line;
    SetDlgItemTextW(v->window, ZK_IDC_FILE_LINE, W(file_line));
  }
  HWND bar = GetDlgItem(v->window, ZK_IDC_BAR);
  if (!v->shown || v->range_low != range_low || v->range_high != range_high) {
    v->range_low = range_low;
    v->range_high = range_high;
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(range_low), static_cast<LPARAM>(range_high));
    v->shown = false;  // a new range may have moved the bar: set the position again
  }
  if (!v->shown || v->position != position) {
    v->position = position;
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
  if (!v->shown || v->time_left != time_left) {
    v->time_left = time_left;
    SetDlgItemTextW(v->window, ZK_IDC_TIME_LEFT, W(time_left));
    UpdateWindow(v->window);  // a new estimate is painted at once
  }
  v->shown = true;
  if (clip_kind == -1) CloseClip(v);  // stopped after a confirmed cancel
}

int32_t ZK_CALL ProgressPump(void*, intptr_t view) {
  MSG msg;
  bool quit = false;
  int quit_code = 0;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The host's loop must still see it: put it back and stop here.
      quit = true;
      quit_code = static_cast<int>(msg.wParam);
      break;
    }
    ProgressView* target = ViewOfWindow(msg.hwnd);
    if (target && IsDialogMessageW(target->window, &msg)) continue;  // Tab, Enter, Esc, mnemonics
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (quit) PostQuitMessage(quit_code);
  ProgressView* v = Find(view);
  if (!v) return 0;
  const bool pressed = v->cancel_pressed;
  v->cancel_pressed = false;
  return pressed ? 1 : 0;
}

void ZK_CALL ProgressClose(void*, intptr_t view) {
  ProgressView* v = Find(view);
  if (!v) return;
  {
    std::lock_guard<std::mutex> lock(g_views_mutex);
    g_views.erase(std::find(g_views.begin(), g_views.end(), v));
  }
  if (v->window) CloseClip(v);
  // The owner first, so that it is the window activated when this one goes.
  if (v->owner_disabled) EnableWindow(v->owner, TRUE);
  if (v->window) DestroyWindow(v->window);
  delete v;
}

}  // namespace zk::platform::native
