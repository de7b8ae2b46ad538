#include "progress/host.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/global_memory.h"
#include "platform/native_host.h"

namespace zk::progress {
namespace {

intptr_t ZK_CALL SilentOpen(void*, const char16_t*, int32_t) { return 0; }
void ZK_CALL SilentCaption(void*, intptr_t, const char16_t*) {}
void ZK_CALL SilentShow(void*, intptr_t, const char16_t*, int32_t, int32_t, int32_t, const char16_t*,
                        int32_t) {}
// Zero means no cancel request, so ProgressDialog::Pump returns without asking anything.
int32_t ZK_CALL SilentPump(void*, intptr_t) { return 0; }
void ZK_CALL SilentClose(void*, intptr_t) {}
// OverwriteDialog turns this into kNo with kIdOk, which is a refusal for one file and not a
// cancel.
int32_t ZK_CALL SilentOverwrite(void*, const char16_t*, const char16_t*, const char16_t*, const char16_t*) {
  return ZK_OVERWRITE_NO;
}
int32_t ZK_CALL SilentYesNo(void*, const char16_t*, const char16_t*, const char16_t*, const char16_t*) {
  return ZK_ID_CANCEL;
}
// Leaving out empty folders loses nothing that could have been encrypted, so the job goes on.
int32_t ZK_CALL SilentEmptyFolders(void*, const char16_t*, const char16_t*) { return ZK_ID_OK; }
int32_t ZK_CALL SilentMessageBox(void*, const char16_t*, const char16_t*, int32_t, int32_t buttons) {
  return SafeAnswer(buttons);
}
// The block belongs to the host once it is sent, so even a host that ignores it has to free it or
// it would leak.
void ZK_CALL SilentListEntry(void*, intptr_t, uint32_t, ZkGlobal entry) { platform::GlobalFree(entry); }
ZkHostNode ZK_CALL SilentFind(void*, intptr_t, ZkHostNode, const char16_t*) { return 0; }
ZkHostNode ZK_CALL SilentInsert(void*, intptr_t, ZkHostNode, const char16_t*, intptr_t, int32_t, int32_t) {
  return 0;
}

// The values are matched by position, so their order must follow the fields of ZkHostCallbacks;
// the first null is the user pointer.
const ZkHostCallbacks kSilent = {
    sizeof(ZkHostCallbacks),
    nullptr,
    SilentOpen,
    SilentCaption,
    SilentShow,
    SilentPump,
    SilentClose,
    SilentOverwrite,
    SilentYesNo,
    SilentEmptyFolders,
    SilentMessageBox,
    SilentListEntry,
    SilentFind,
    SilentInsert,
    // The text callbacks stay null: the plain ones above are used.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Fills a null callback from the fallback record.
template <typename F>
void Fill(F& field, F fallback) {
  if (!field) field = fallback;
}

// The host behind every callback that was not registered: the library's own windows where
// the platform draws them, else the silent host. A progress view's callbacks share its
// token, and so do the two tree callbacks: a host that registers any of a group gets the
// rest of that group from the silent host, never a mix with the library's windows.
ZkHostCallbacks Completed(const ZkHostCallbacks& given) {
  const ZkHostCallbacks* native = platform::NativeHost();
  const ZkHostCallbacks& fallback = native ? *native : kSilent;
  ZkHostCallbacks next = given;
  next.size = sizeof next;
  // Tested on the given record, before anything is filled in. A host that sets just progress_pump
  // gets the silent open, caption, show and close, yet its message boxes can still be the native
  // ones. A text callback alone also makes the views its own.
  const bool own_views = given.progress_open || given.progress_caption || given.progress_show ||
                         given.progress_pump || given.progress_close || given.progress_open_text ||
                         given.progress_caption_text || given.progress_show_text;
  const ZkHostCallbacks& views = own_views ? kSilent : fallback;
  Fill(next.progress_open, views.progress_open);
  Fill(next.progress_caption, views.progress_caption);
  Fill(next.progress_show, views.progress_show);
  Fill(next.progress_pump, views.progress_pump);
  Fill(next.progress_close, views.progress_close);
  // These are filled one by one, since a host may supply some and leave the others. The text
  // callbacks are not filled at all: they stay null when not given, and callers test for that
  // before using the plain ones.
  Fill(next.overwrite, fallback.overwrite);
  Fill(next.overwrite_yes_no, fallback.overwrite_yes_no);
  Fill(next.empty_folders, fallback.empty_folders);
  Fill(next.message_box, fallback.message_box);
  Fill(next.list_entry, fallback.list_entry);
  // The || binds tighter than the ?:, so either tree callback selects the silent host for the
  // other.
  const ZkHostCallbacks& trees = given.tree_find || given.tree_insert ? kSilent : fallback;
  Fill(next.tree_find, trees.tree_find);
  Fill(next.tree_insert, trees.tree_insert);
  return next;
}

// Guards g_registered and g_host.
std::mutex g_mutex;
bool g_registered = false;  // false: the default host, completed on first use
ZkHostCallbacks g_host = kSilent;

}  // namespace

const ZkHostCallbacks& SilentHost() { return kSilent; }

bool DrawsProgress(const ZkHostCallbacks& host) {
  // Completed leaves no null progress_show, so a host that draws nothing is recognised by the
  // silent function's address. A host that registered just progress_pump therefore gives false.
  return host.progress_show_text != nullptr ||
         (host.progress_show && host.progress_show != kSilent.progress_show);
}

bool SetHost(const ZkHostCallbacks* callbacks) {
  ZkHostCallbacks given{};
  if (callbacks) {
    // The record must reach at least through user; this is checked before any other field is read.
    if (callbacks->size < offsetof(ZkHostCallbacks, user) + sizeof(void*)) return false;
    // Copies the smaller of the two sizes: a shorter record leaves the remaining fields zero for
    // Completed to fill, and a longer one loses the fields unknown here.
    std::size_t n = callbacks->size < sizeof given ? callbacks->size : sizeof given;
    std::memcpy(&given, callbacks, n);
  }
  // With a null argument given is all zero, so this yields the default host.
  ZkHostCallbacks next = Completed(given);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_host = next;
  g_registered = true;
  return true;
}

// Returns a copy, so a callback may itself call SetHost without meeting a held lock. Copies taken
// earlier, such as the one in a ProgressDialog, keep their old callbacks.
ZkHostCallbacks CurrentHost() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_registered) {
    // Runs with g_mutex held, and the mutex is not recursive: platform::NativeHost must not call
    // SetHost or CurrentHost.
    g_host = Completed(ZkHostCallbacks{});
    g_registered = true;
  }
  return g_host;
}

int32_t SafeAnswer(int32_t buttons) {
  switch (buttons) {
    case ZK_MB_OKCANCEL:
    case ZK_MB_YESNOCANCEL:
    case ZK_MB_RETRYCANCEL:
      return ZK_ID_CANCEL;
    case ZK_MB_YESNO:
      return ZK_ID_NO;
    case ZK_MB_ABORTRETRYIGNORE:
      return ZK_ID_ABORT;
    // A plain OK box and any unknown button value end here.
    default:
      return ZK_ID_OK;
  }
}

// The safe answer for each button value has to be accepted here, or ShowMessageBox could return a
// button the box lacks. A new kind of box needs a case in both functions.
bool IsAnswerOf(int32_t buttons, int32_t answer) {
  switch (buttons) {
    case ZK_MB_OKCANCEL:
      return answer == ZK_ID_OK || answer == ZK_ID_CANCEL;
    case ZK_MB_ABORTRETRYIGNORE:
      return answer == ZK_ID_ABORT || answer == ZK_ID_RETRY || answer == ZK_ID_IGNORE;
    case ZK_MB_YESNOCANCEL:
      return answer == ZK_ID_YES || answer == ZK_ID_NO || answer == ZK_ID_CANCEL;
    case ZK_MB_YESNO:
      return answer == ZK_ID_YES || answer == ZK_ID_NO;
    case ZK_MB_RETRYCANCEL:
      return answer == ZK_ID_RETRY || answer == ZK_ID_CANCEL;
    default:
      return answer == ZK_ID_OK;
  }
}

void SendListEntry(intptr_t window, ZkGlobal entry) {
  ZkHostCallbacks h = CurrentHost();
  // No null check is needed, because Completed has set list_entry.
  h.list_entry(h.user, window, ZK_MSG_LIST_ENTRY, entry);
}

ZkHostNode FindTreeChild(intptr_t tree, ZkHostNode parent, const std::u16string& name) {
  ZkHostCallbacks h = CurrentHost();
  return h.tree_find(h.user, tree, parent, name.c_str());
}

ZkHostNode InsertTreeChild(intptr_t tree, ZkHostNode parent, const std::u16string& name, intptr_t item_data,
                           int32_t image, int32_t selected_image) {
  ZkHostCallbacks h = CurrentHost();
  return h.tree_insert(h.user, tree, parent, name.c_str(), item_data, image, selected_image);
}

}  // namespace zk::progress
