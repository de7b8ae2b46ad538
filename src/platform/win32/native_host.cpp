#include "platform/native_host.h"

#include <mutex>

#include "platform/win32/native_host_ids.h"
#include "platform/win32/native_host_internal.h"

namespace zk::platform {
namespace native {

HINSTANCE Module() {
  static const HINSTANCE module = [] {
    HMODULE h = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Module), &h);
    return h;
  }();
  return module;
}

void EnsureCommonControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_ANIMATE_CLASS | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
  });
}

void SetWindowIcons(HWND window) {
  // Shared images belong to the module's cache: nothing to destroy with the window.
  const auto load = [](int metric_x, int metric_y) {
    return static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(ZK_IDI_WINDOW), IMAGE_ICON,
                                         GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_SHARED));
  };
  if (HICON big = load(SM_CXICON, SM_CYICON))
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (HICON small = load(SM_CXSMICON, SM_CYSMICON))
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

HWND ModalOwner() {
  if (HWND active = GetActiveWindow()) return active;
  return NewestProgressWindow();
}

}  // namespace native

namespace {

const ZkHostCallbacks kNative = {
    sizeof(ZkHostCallbacks),
    nullptr,
    native::ProgressOpen,
    native::ProgressCaption,
    native::ProgressShow,
    native::ProgressPump,
    native::ProgressClose,
    native::Overwrite,
    native::OverwriteYesNo,
    native::EmptyFolders,
    native::MessageBoxOf,
    native::ListEntry,
    native::TreeFind,
    native::TreeInsert,
    // The texts arrive exact through the plain callbacks; the identified forms stay null.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

const ZkHostCallbacks* NativeHost() {
  // A module without the templates (a test program that links the engine statically) has no
  // windows to show: its hosts stay the registered or the silent one.
  static const bool has_windows =
      FindResourceW(native::Module(), MAKEINTRESOURCEW(ZK_IDD_PROGRESS), RT_DIALOG) != nullptr;
  return has_windows ? &kNative : nullptr;
}

}  // namespace zk::platform
