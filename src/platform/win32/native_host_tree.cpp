// The listing's side of the host window: entry blocks sent as messages, folder and file
// nodes found and inserted in the host's tree-view controls.
#include <string>

#include "platform/global_memory.h"
#include "platform/win32/native_host_internal.h"

namespace zk::platform::native {
namespace {

// Node texts are at most this long; a longer text in the tree never equals a name.
constexpr int kMaxNodeText = 260;

HWND TreeWindow(intptr_t tree) {
  HWND w = reinterpret_cast<HWND>(tree);
  return IsWindow(w) ? w : nullptr;
}

HTREEITEM NextItem(HWND tree, UINT relation, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

}  // namespace

void ZK_CALL ListEntry(void*, intptr_t window, uint32_t message, ZkGlobal entry) {
  HWND w = reinterpret_cast<HWND>(window);
  if (!IsWindow(w)) {
    GlobalFree(entry);  // nobody to own it
    return;
  }
  // Sent, not posted: the host's window procedure runs now, inside the listing.
  SendMessageW(w, message, reinterpret_cast<WPARAM>(entry), 0);
}

ZkHostNode ZK_CALL TreeFind(void*, intptr_t tree, ZkHostNode parent, const char16_t* name) {
  HWND t = TreeWindow(tree);
  if (!t) return 0;
  HTREEITEM parent_item = reinterpret_cast<HTREEITEM>(parent);
  HTREEITEM item = parent ? NextItem(t, TVGN_CHILD, parent_item) : NextItem(t, TVGN_ROOT, nullptr);
  wchar_t text[kMaxNodeText + 2];
  for (; item; item = NextItem(t, TVGN_NEXT, item)) {
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = static_cast<int>(sizeof text / sizeof text[0]);
    text[0] = 0;
    if (!SendMessageW(t, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)) || !tv.pszText) continue;
    if (CompareStringOrdinal(tv.pszText, -1, W(name), -1, TRUE) == CSTR_EQUAL)
      return reinterpret_cast<ZkHostNode>(item);
  }
  return 0;
}

ZkHostNode ZK_CALL TreeInsert(void*, intptr_t tree, ZkHostNode parent, const char16_t* name,
                              intptr_t item_data, int32_t image, int32_t selected_image) {
  HWND t = TreeWindow(tree);
  if (!t) return 0;
  std::wstring text(W(name));
  if (text.size() > kMaxNodeText) text.resize(kMaxNodeText);
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent ? reinterpret_cast<HTREEITEM>(parent) : TVI_ROOT;
  insert.hInsertAfter = TVI_SORT;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM;
  insert.item.pszText = text.data();
  insert.item.lParam = item_data;
  if (image >= 0) {
    insert.item.mask |= TVIF_IMAGE;
    insert.item.iImage = image;
  }
  if (selected_image >= 0) {
    insert.item.mask |= TVIF_SELECTEDIMAGE;
    insert.item.iSelectedImage = selected_image;
  }
  return static_cast<ZkHostNode>(SendMessageW(t, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

}  // namespace zk::platform::native
