// The list store: a job's lists (dellist, reslist, skiplist, outlist) handed to the host as
// the values "0", "1", ... of a key named after the list under the product's key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zk::service {

// The product's key, as the key formats' "%s" stands for it.
inline constexpr std::u16string_view kProductKeyU16 = u"Software\\Morvane\\ZarkSC";

// Key formats of the four lists ("%s" is replaced by the product's key).
inline constexpr std::u16string_view kDelListKey = u"%s\\dellist";
inline constexpr std::u16string_view kResListKey = u"%s\\reslist";
inline constexpr std::u16string_view kSkipListKey = u"%s\\skiplist";
inline constexpr std::u16string_view kOutListKey = u"%s\\outlist";

// The key path of a key format: every "%s" replaced by the product's key.
std::u16string ListKeyPath(std::u16string_view key_format);

// Writes a list: clears the key's values (status ignored), then stores element i as value
// "i", type binary, its UTF-16LE characters without terminator, stopping at the first
// failure. Reports nothing: with no service the store stays as it was or partly written.
// The list is also kept in this process as the last job's list of that name (see JobList),
// before the service is asked, so that a caller never has to read it back from the store,
// where a job of another process may have replaced it.
void WriteListKey(const std::vector<std::u16string>& list, std::u16string_view key_format);

// The lists of this process's last job: StartJobLists, called when a list job begins,
// forgets every list of the job before; JobList gives the list the job wrote under a key
// format (empty when it wrote none), or null for a key format that names no list.
void StartJobLists();
const std::vector<std::u16string>* JobList(std::u16string_view key_format);

}  // namespace zk::service
