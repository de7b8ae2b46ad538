// The decryption exports: thin shims over the decryption jobs, the listing and extraction.
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "decrypt/container_reader.h"
#include "decrypt/decrypt_jobs.h"
#include "decrypt/list_extract.h"
#include "format/path_helpers.h"
#include "platform/global_memory.h"
#include "service/list_store.h"
#include "zark/zark.h"

namespace {

// Copies a host string list; false for a null list or a null element.
bool CopyList(const ZkStringList* list, std::vector<std::u16string>* out) {
  // A count of 0 is accepted even when items is null; a positive count needs the array.
  if (!list || list->count < 0 || (list->count > 0 && !list->items)) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    // The strings before a null element stay in *out, so a caller must drop the list on false, as
    // the exports here do.
    if (!list->items[i]) return false;
    out->emplace_back(list->items[i]);
  }
  return true;
}

// Copies text into a host buffer of `capacity` characters, NUL-terminated.
void CopyOut(const std::u16string& text, char16_t* buffer, std::size_t capacity) {
  // capacity must be at least 1, or the subtraction would wrap. Longer text is cut: a capacity of
  // 260 takes at most 259 characters and the NUL.
  std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), 2 * n);
  buffer[n] = 0;
}

// Buffer sizes the host has to provide, since no capacity is passed in: this one for the container
// path of cfDecrypt_List_File, the next for the folder of cfDecryptProcessOne.
constexpr std::size_t kPathBufferChars = 260;
constexpr std::size_t kFolderBufferChars = 1024;

}  // namespace

extern "C" {

ZK_API int32_t ZK_CALL cfDecryptProcess(const ZkStringList* containers, const char* password,
                                        int32_t delete_flag, int32_t* counter, ZkRestoreInfo* info) {
  try {
    // Runs before the host's list is checked, so a call refused with -1 has already started new
    // job lists.
    zk::service::StartJobLists();
    zk::decrypt::JobRequest rq;
    rq.kind = zk::decrypt::JobKind::kProcess;
    if (!CopyList(containers, &rq.containers)) return -1;
    rq.password = password;
    rq.delete_flag = delete_flag;
    rq.counter = counter;
    rq.info = info;
    return zk::decrypt::RunDecryptJobAndStore(rq);
  } catch (...) {
    // A throw leaves the job half way, so its progress state is torn down here before the host
    // gets -1.
    zk::decrypt::DestroyJobProgress();
    return -1;
  }
}

// Works like cfDecryptProcess but takes a list of output folders instead of a counter. That list
// is required: a null one fails the call.
ZK_API int32_t ZK_CALL cfDecryptProcessA(const ZkStringList* containers, const char* password,
                                         int32_t delete_flag, const ZkStringList* out_folders,
                                         ZkRestoreInfo* info) {
  try {
    zk::service::StartJobLists();
    zk::decrypt::JobRequest rq;
    rq.kind = zk::decrypt::JobKind::kProcessA;
    if (!CopyList(containers, &rq.containers) || !CopyList(out_folders, &rq.out_folders)) return -1;
    rq.password = password;
    rq.delete_flag = delete_flag;
    rq.info = info;
    return zk::decrypt::RunDecryptJobAndStore(rq);
  } catch (...) {
    zk::decrypt::DestroyJobProgress();
    return -1;
  }
}

// out_folder is read as the starting folder and may be overwritten with the job's result, so it
// must be a NUL-terminated, writable buffer.
ZK_API int32_t ZK_CALL cfDecryptProcessOne(const ZkStringList* containers, const char* password,
                                           int32_t delete_flag, ZkGlobal* out_text, char16_t* out_folder,
                                           ZkRestoreInfo* info) {
  try {
    zk::service::StartJobLists();
    zk::decrypt::JobRequest rq;
    rq.kind = zk::decrypt::JobKind::kProcessOne;
    if (!CopyList(containers, &rq.containers)) return -1;
    rq.password = password;
    rq.delete_flag = delete_flag;
    rq.out_text = out_text;
    rq.info = info;
    std::u16string folder;
    if (out_folder) {
      folder.assign(out_folder, std::char_traits<char16_t>::length(out_folder));
      // The request holds only the address, so folder has to outlive the job call below.
      rq.one_folder = &folder;
    }
    int32_t rc = zk::decrypt::RunDecryptJobAndStore(rq);
    // The folder goes back whatever rc is; an empty one leaves the host's buffer as it was.
    if (out_folder && !folder.empty()) CopyOut(folder, out_folder, kFolderBufferChars);
    return rc;
  } catch (...) {
    zk::decrypt::DestroyJobProgress();
    return -1;
  }
}

ZK_API int32_t ZK_CALL cfDecrypt_List_File(char16_t* container_path, const char16_t* output_folder,
                                           ZkGlobal list_context) {
  if (!container_path || !list_context) return -1;
  void* locked = zk::platform::GlobalLock(list_context);
  // A block may end right after `version`, the last byte the export touches.
  if (!locked || zk::platform::GlobalSize(list_context) < ZK_LIST_CONTEXT_MIN_SIZE) {
    if (locked) zk::platform::GlobalUnlock(list_context);
    return -1;
  }
  int32_t rc = -1;
  try {
    auto* lc = static_cast<ZkListContext*>(locked);
    std::u16string path(container_path, std::char_traits<char16_t>::length(container_path));
    // Lent to the context for this call only; it is set back to null once the listing returns
    // normally.
    lc->container_path = container_path;
    std::u16string folder;
    if (output_folder) folder = output_folder;
    // A null output_folder reaches the callee as a null pointer and an empty string as an empty
    // folder, so the two stay distinguishable. path may be changed by the call, which is why it is
    // copied back to the host afterwards.
    rc = zk::decrypt::ListOrExtract(path, output_folder ? &folder : nullptr, *lc);
    CopyOut(path, container_path, kPathBufferChars);
    lc->container_path = nullptr;
  } catch (...) {
    zk::decrypt::DestroyJobProgress();
    rc = -1;
  }
  // Reached after a normal return and after a throw alike, so the lock taken above is released on
  // both ways.
  zk::platform::GlobalUnlock(list_context);
  return rc;
}

}  // extern "C"
