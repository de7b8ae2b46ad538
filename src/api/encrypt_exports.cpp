// The list encryption exports: argument checks and the host's lists -> the job.
#include <exception>

#include "encrypt/encrypt_jobs.h"
#include "service/list_store.h"
#include "zark/zark.h"

namespace {

// Copies a host list; false for a broken one (negative count, null items).
bool CopyList(const ZkStringList* list, std::vector<std::u16string>& out) {
  if (!list || list->count < 0 || (list->count > 0 && !list->items)) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    // A null element fails the whole list; the strings already copied stay in out, and the exports
    // then give up the job.
    if (!list->items[i]) return false;
    out.emplace_back(list->items[i]);
  }
  return true;
}

}  // namespace

extern "C" {

// Carries the host's arguments into an EncryptJob and returns the job's own result. A broken
// source list, a null password or an exception gives -1.
ZK_API int32_t ZK_CALL cfEncryptProcess(const ZkStringList* sources, const char* password, int32_t layout,
                                        int32_t delete_mode, int32_t attempts, int32_t options, int32_t skip,
                                        ZkRestoreInfo* info) {
  try {
    // Comes before the argument checks, so a refused call has also started new job lists.
    zk::service::StartJobLists();
    zk::encrypt::EncryptJob job;
    if (!CopyList(sources, job.sources) || !password) return -1;
    job.password = password;
    job.layout = layout;
    job.delete_mode = delete_mode;
    job.attempts = attempts;
    job.options = options;
    job.skip = skip;
    job.info = info;
    return zk::encrypt::RunEncryptJob(job);
  } catch (...) {
    return -1;
  }
}

// Works like cfEncryptProcess with a destination list added. The list itself must be valid, but it
// may hold no items.
ZK_API int32_t ZK_CALL cfEncryptProcessA(const ZkStringList* sources, const char* password, int32_t layout,
                                         int32_t delete_mode, int32_t attempts, int32_t options, int32_t skip,
                                         const ZkStringList* destinations, ZkRestoreInfo* info) {
  try {
    zk::service::StartJobLists();
    zk::encrypt::EncryptJob job;
    std::vector<std::u16string> dest;
    if (!CopyList(sources, job.sources) || !CopyList(destinations, dest) || !password) return -1;
    job.password = password;
    job.layout = layout;
    job.delete_mode = delete_mode;
    job.attempts = attempts;
    job.options = options;
    job.skip = skip;
    // The job keeps only this pointer, so dest must stay alive until RunEncryptJob returns.
    job.destinations = &dest;
    job.info = info;
    return zk::encrypt::RunEncryptJob(job);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
