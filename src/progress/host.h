// The registered host: the record of callbacks through which progress views, questions,
// message boxes and the listing's trees reach whatever front end loaded the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zark/zark.h"

namespace zk::progress {

// The silent default host: draws nothing, never cancels, answers every question safely.
const ZkHostCallbacks& SilentHost();

// Registers a host (null: the default host). The record is copied; fields beyond its
// `size` and null fields are taken from the default host, which is the library's own windows
// where the platform has them (platform/native_host.h) and the silent host elsewhere, so
// every callback of the current host is callable. Returns false (and keeps the current host) when `size` is
// too small to hold even `size` and `user`.
bool SetHost(const ZkHostCallbacks* callbacks);

// A copy of the current host with every callback set.
ZkHostCallbacks CurrentHost();

// Whether a host record (as CurrentHost gives it) draws its progress views: it registered
// progress_show or progress_show_text. A host that left both out (the silent default, or a
// front end with nowhere to draw that still registers progress_pump to hear a cancel) draws
// nothing, and the engine then holds nothing on screen for it.
bool DrawsProgress(const ZkHostCallbacks& host);

// The safe answer of a message box with these buttons (ZK_MB_*): OK, No or Cancel, Abort
// for abort/retry/ignore.
int32_t SafeAnswer(int32_t buttons);
// Whether `answer` (ZK_ID_*) is one of the buttons of such a box.
bool IsAnswerOf(int32_t buttons, int32_t answer);

// Listing: hands one entry block to the host (message 0x8009 to `window`); the block
// belongs to the host afterwards, whatever happens.
void SendListEntry(intptr_t window, ZkGlobal entry);
// Finds the child of `parent` named `name` (case-insensitive, the host compares) in `tree`.
ZkHostNode FindTreeChild(intptr_t tree, ZkHostNode parent, const std::u16string& name);
// Inserts a sorted child of `parent` in `tree`; 0 when the host could not.
ZkHostNode InsertTreeChild(intptr_t tree, ZkHostNode parent, const std::u16string& name, intptr_t item_data,
                           int32_t image, int32_t selected_image);

}  // namespace zk::progress
