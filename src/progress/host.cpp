#include "progress/host.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/global_memory.h"

namespace zk::progress {
namespace {

intptr_t ZK_CALL SilentOpen(void*, const char16_t*, int32_t) { return 0; }
void ZK_CALL SilentCaption(void*, intptr_t, const char16_t*) {}
void ZK_CALL SilentShow(void*, intptr_t, const char16_t*, int32_t, int32_t, int32_t, const char16_t*,
                        int32_t) {}
int32_t ZK_CALL SilentPump(void*, intptr_t) { return 0; }
void ZK_CALL SilentClose(void*, intptr_t) {}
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
void ZK_CALL SilentListEntry(void*, intptr_t, uint32_t, ZkGlobal entry) { platform::GlobalFree(entry); }
ZkHostNode ZK_CALL SilentFind(void*, intptr_t, ZkHostNode, const char16_t*) { return 0; }
ZkHostNode ZK_CALL SilentInsert(void*, intptr_t, ZkHostNode, const char16_t*, intptr_t, int32_t, int32_t) {
  return 0;
}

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

std::mutex g_mutex;
ZkHostCallbacks g_host = kSilent;

// Fills every null callback of `cb` from the silent host.
template <typename F>
void Fill(F& field, F fallback) {
  if (!field) field = fallback;
}

}  // namespace

const ZkHostCallbacks& SilentHost() { return kSilent; }

bool DrawsProgress(const ZkHostCallbacks& host) {
  return host.progress_show_text != nullptr ||
         (host.progress_show && host.progress_show != kSilent.progress_show);
}

bool SetHost(const ZkHostCallbacks* callbacks) {
  ZkHostCallbacks next = kSilent;
  if (callbacks) {
    if (callbacks->size < offsetof(ZkHostCallbacks, user) + sizeof(void*)) return false;
    ZkHostCallbacks given{};
    std::size_t n = callbacks->size < sizeof given ? callbacks->size : sizeof given;
    std::memcpy(&given, callbacks, n);
    next = given;
    next.size = sizeof next;
    Fill(next.progress_open, kSilent.progress_open);
    Fill(next.progress_caption, kSilent.progress_caption);
    Fill(next.progress_show, kSilent.progress_show);
    Fill(next.progress_pump, kSilent.progress_pump);
    Fill(next.progress_close, kSilent.progress_close);
    Fill(next.overwrite, kSilent.overwrite);
    Fill(next.overwrite_yes_no, kSilent.overwrite_yes_no);
    Fill(next.empty_folders, kSilent.empty_folders);
    Fill(next.message_box, kSilent.message_box);
    Fill(next.list_entry, kSilent.list_entry);
    Fill(next.tree_find, kSilent.tree_find);
    Fill(next.tree_insert, kSilent.tree_insert);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_host = next;
  return true;
}

ZkHostCallbacks CurrentHost() {
  std::lock_guard<std::mutex> lock(g_mutex);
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
    default:
      return ZK_ID_OK;
  }
}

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
