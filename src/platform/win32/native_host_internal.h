// The parts of the library's own windows on Win32 (native_host*.cpp): the module that holds
// their templates, the owner a window is shown over, and the callbacks of each part.
#pragma once

#include <windows.h>
// The common controls need the types of windows.h first.
#include <commctrl.h>

#include <cstdint>

#include "zark/zark.h"

namespace zk::platform::native {

// The module whose resources hold the templates, clips and icons: the one this code is
// linked into (ZarkCipher.dll, or a program that links the engine statically).
HINSTANCE Module();
// Registers the animation and progress-bar classes once, before the first window.
void EnsureCommonControls();
// Sets icon 1044 as the window's large and small icon.
void SetWindowIcons(HWND window);
// The window a modal question or message box is shown over: the calling thread's active
// window, else its newest progress window, else none.
HWND ModalOwner();

// ---- Progress windows (native_host_progress.cpp). The view token is the window object.
intptr_t ZK_CALL ProgressOpen(void* user, const char16_t* caption, int32_t clip_kind);
void ZK_CALL ProgressCaption(void* user, intptr_t view, const char16_t* caption);
void ZK_CALL ProgressShow(void* user, intptr_t view, const char16_t* file_line, int32_t position,
                          int32_t range_low, int32_t range_high, const char16_t* time_left,
                          int32_t clip_kind);
int32_t ZK_CALL ProgressPump(void* user, intptr_t view);
void ZK_CALL ProgressClose(void* user, intptr_t view);
// The window of the newest open progress window of this thread, or null.
HWND NewestProgressWindow();

// ---- Questions and message boxes (native_host_dialogs.cpp).
int32_t ZK_CALL Overwrite(void* user, const char16_t* caption, const char16_t* path_line,
                          const char16_t* message, const char16_t* path);
int32_t ZK_CALL OverwriteYesNo(void* user, const char16_t* caption, const char16_t* path_line,
                               const char16_t* message, const char16_t* path);
int32_t ZK_CALL EmptyFolders(void* user, const char16_t* caption, const char16_t* message);
int32_t ZK_CALL MessageBoxOf(void* user, const char16_t* text, const char16_t* caption, int32_t icon,
                             int32_t buttons);

// ---- The listing's entries and the host's tree controls (native_host_tree.cpp).
void ZK_CALL ListEntry(void* user, intptr_t window, uint32_t message, ZkGlobal entry);
ZkHostNode ZK_CALL TreeFind(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name);
ZkHostNode ZK_CALL TreeInsert(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name,
                              intptr_t item_data, int32_t image, int32_t selected_image);

// Wide-character view of the engine's UTF-16 texts (wchar_t is UTF-16 on Win32).
inline const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

}  // namespace zk::platform::native
