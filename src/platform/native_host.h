// The library's own windows: a record of host callbacks that draws the progress window, the
// questions and the message boxes from the module's own templates and fills the host's tree
// controls, for callbacks that no registered host provides.
#pragma once

#include "zark/zark.h"

namespace zk::platform {

// The record of the platform's own windows, every callback set; null where the platform has
// none (POSIX), or where the module that holds the engine carries no window templates (a
// program that links the engine statically). On Win32 the `view`, `tree` and `window`
// arguments are window handles (HWND) and tree nodes are tree-view items (HTREEITEM).
const ZkHostCallbacks* NativeHost();

}  // namespace zk::platform
