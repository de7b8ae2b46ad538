/*
 * Keeps the lists of the current job in process memory and mirrors each one to the service's
 * store. A job calls StartJobLists first, then WriteListKey for a list, which fills the memory
 * slot before it sends one request per element. JobList later answers from memory alone.
 */
#include "service/list_store.h"

#include <iterator>

#include "service/service_client.h"

namespace zk::service {
namespace {

// The last job's lists, in the order of the key formats in the header.
constexpr std::u16string_view kListKeys[] = {kDelListKey, kResListKey, kSkipListKey, kOutListKey};
// Slot i belongs to kListKeys[i], so the order of that array decides which list a slot holds.
std::vector<std::u16string> g_job_lists[std::size(kListKeys)];

std::vector<std::u16string>* JobListSlot(std::u16string_view key_format) {
  for (std::size_t i = 0; i < std::size(kListKeys); ++i)
    if (kListKeys[i] == key_format) return &g_job_lists[i];
  return nullptr;
}

}  // namespace

void StartJobLists() {
  for (auto& list : g_job_lists) list.clear();
}

// The pointer refers to the static slot itself, so a later StartJobLists or WriteListKey changes
// what it shows.
const std::vector<std::u16string>* JobList(std::u16string_view key_format) { return JobListSlot(key_format); }

std::u16string ListKeyPath(std::u16string_view key_format) {
  std::u16string out;
  for (size_t i = 0; i < key_format.size(); ++i) {
    // A "%" not followed by "s", or one at the very end, is copied as it stands.
    if (key_format[i] == u'%' && i + 1 < key_format.size() && key_format[i + 1] == u's') {
      out += kProductKeyU16;
      ++i;
    } else {
      out += key_format[i];
    }
  }
  return out;
}

void WriteListKey(const std::vector<std::u16string>& list, std::u16string_view key_format) {
  if (auto* slot = JobListSlot(key_format)) *slot = list;
  const std::u16string key = ListKeyPath(key_format);
  // The empty name clears every value of the key. Without this, writing two elements over an
  // earlier five would leave "2" to "4" behind.
  ServiceDeleteValue(kHiveLocalMachine, key, u"");
  std::vector<uint8_t> data;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string index = std::to_string(i);
    const std::u16string name(index.begin(), index.end());
    data.clear();
    for (char16_t c : list[i]) {
      // Low byte first: u'A' (0x0041) is stored as 41 00.
      data.push_back(static_cast<uint8_t>(c & 0xFF));
      data.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (ServiceSetValue(kHiveLocalMachine, key, name, kRegBinary, data.data(),
                        static_cast<uint32_t>(data.size())) != kStatusOk)
      return;
  }
}

}  // namespace zk::service
