// The lists of the calling process's last container job, as the list store keeps them.
#include <cstring>
#include <string_view>
#include <vector>

#include "service/list_store.h"
#include "zark/zark.h"

namespace {

// Turns the host's list number into a key of the list store and answers with an item count or one
// item's text. Both exports go through this lookup, and a number outside the table or a list that
// is not there becomes -1. The lists belong to the store, so the pointers are only read here.
const std::vector<std::u16string>* ListOf(int32_t list) {
  constexpr std::u16string_view kKeys[] = {zk::service::kDelListKey, zk::service::kResListKey,
                                           zk::service::kSkipListKey, zk::service::kOutListKey};
  // The number indexes kKeys directly, so the host constants must keep the order of the table.
  static_assert(ZK_JOB_LIST_DEL == 0 && ZK_JOB_LIST_RES == 1 && ZK_JOB_LIST_SKIP == 2 &&
                ZK_JOB_LIST_OUT == 3);
  if (list < 0 || list >= static_cast<int32_t>(std::size(kKeys))) return nullptr;
  return zk::service::JobList(kKeys[list]);
}

}  // namespace

extern "C" {

ZK_API int32_t ZK_CALL ZkJobListCount(int32_t list) {
  const auto* items = ListOf(list);
  return items ? static_cast<int32_t>(items->size()) : -1;
}

ZK_API int32_t ZK_CALL ZkJobListItem(int32_t list, int32_t index, char16_t* out, int32_t capacity) {
  const auto* items = ListOf(list);
  if (!items || index < 0 || static_cast<std::size_t>(index) >= items->size()) return -1;
  const std::u16string& item = (*items)[static_cast<std::size_t>(index)];
  const auto length = static_cast<int32_t>(item.size());
  // Copies only if the NUL fits too: an item of 5 characters needs a capacity of 6. Otherwise the
  // buffer is left alone and the length is still returned, so a host can ask for the size first
  // with a null buffer.
  if (out && capacity > length) {
    std::memcpy(out, item.data(), item.size() * sizeof(char16_t));
    out[length] = 0;
  }
  return length;
}

}  // extern "C"
