/*
 * Reads, writes, deletes and lists registry values below one base key for requests that name their
 * keys by a path starting with the product key. Get, Set, Delete and List hold the store's mutex
 * for the whole call, map the request's key with PathOf, open the key anew and close it on return,
 * so no handle outlives a call. Names arrive as UTF-8, go to Windows as UTF-16 and are turned back
 * for listings. Windows errors leave these four as status codes through StatusOf, while Prepare
 * returns the raw error.
 */
#include "registry_store.h"

#include <algorithm>
#include <utility>

#include "platform/strings.h"

namespace zk::service {
namespace {

// Every key is opened in the 32-bit view: a 64-bit build of the service then still writes
// where the 32-bit host and library look.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// Closes a key when the scope ends.
struct Key {
  // Null until an open or create call fills it, and a null handle is not closed.
  HKEY h = nullptr;
  ~Key() {
    if (h) ::RegCloseKey(h);
  }
};

// The registry's error numbers are the service's status codes where they agree.
int32_t StatusOf(LONG rc) {
  switch (rc) {
    case ERROR_SUCCESS:
      return kStatusOk;
    case ERROR_FILE_NOT_FOUND:
      return kStatusNotFound;
    case ERROR_ACCESS_DENIED:
      return kStatusAccessDenied;
    case ERROR_INVALID_PARAMETER:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
      return kStatusInvalid;
    // ERROR_MORE_DATA from ReadValue lands here too, so kStatusMoreData comes only from the
    // explicit size checks in Get and List.
    default:
      return kStatusServerError;
  }
}

// A failed conversion gives an empty string, just as empty input does; PathOf and
// ParseRegistryLocation test for that.
std::wstring Wide(const std::string& utf8) {
  auto w = platform::Utf8ToUtf16(utf8);
  return w ? std::wstring(w->begin(), w->end()) : std::wstring();
}

std::string Narrow(const std::wstring& wide) {
  auto n = platform::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
  return n ? *n : std::string();
}

// The names of a key's values or subkeys, sorted as the registry compares them (without
// regard to case). Nothing when the key cannot be read.
bool Names(HKEY key, bool subkeys, std::vector<std::wstring>& out) {
  DWORD count = 0, longest = 0;
  LONG rc = subkeys ? ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr)
                    : ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                         &longest, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return false;
  // The reported length leaves out the terminating null: a longest name of 10 characters gets a
  // buffer of 12.
  std::vector<wchar_t> name(longest + 2);
  for (DWORD i = 0;; ++i) {
    // Goes in as the buffer size and comes back as the name's length without the null, so it must
    // be set again for each name.
    DWORD len = static_cast<DWORD>(name.size());
    rc = subkeys ? ::RegEnumKeyExW(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr)
                 : ::RegEnumValueW(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {  // a longer name appeared since the count: start over
      name.resize(name.size() * 2 + 256);
      out.clear();
      // The loop's ++i wraps this to 0. Clearing the list first keeps names already collected from
      // appearing twice.
      i = static_cast<DWORD>(-1);
      continue;
    }
    if (rc != ERROR_SUCCESS) return false;
    out.emplace_back(name.data(), len);
  }
  std::sort(out.begin(), out.end(), [](const std::wstring& a, const std::wstring& b) {
    return FoldCase(Narrow(a)) < FoldCase(Narrow(b));
  });
  return true;
}

// Reads one value of an open key; the loop covers a value that grows between the size
// query and the read.
LONG ReadValue(HKEY key, const wchar_t* name, DWORD& type, std::vector<uint8_t>& data) {
  DWORD size = 0;
  LONG rc = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  // If the query says 10 bytes and the value then grows to 20, the read fails but sets size to 20,
  // and the next round reads with that. Eight rounds bound the effort against a value that keeps
  // growing.
  for (int round = 0; rc == ERROR_SUCCESS && round < 8; ++round) {
    data.resize(size);
    rc = ::RegQueryValueExW(key, name, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      rc = ERROR_SUCCESS;
      continue;
    }
    // The value may have shrunk since the size query; this cuts off the unused tail.
    if (rc == ERROR_SUCCESS) data.resize(size);
    return rc;
  }
  // Success here means that all rounds were used up, since a completed read returns inside the
  // loop. Any other code is the failed size query.
  return rc == ERROR_SUCCESS ? ERROR_MORE_DATA : rc;
}

}  // namespace

bool ParseRegistryLocation(const std::string& text, RegistryLocation& out) {
  static const std::pair<const char*, HKEY> roots[] = {{"hkey_local_machine\\", HKEY_LOCAL_MACHINE},
                                                       {"hklm\\", HKEY_LOCAL_MACHINE},
                                                       {"hkey_current_user\\", HKEY_CURRENT_USER},
                                                       {"hkcu\\", HKEY_CURRENT_USER}};
  // Only the root prefix is matched in folded form; the path is cut from the original text and
  // keeps its case. "HKLM\Software\Demo" gives HKEY_LOCAL_MACHINE and "Software\Demo".
  const std::string folded = FoldCase(text);
  for (const auto& [prefix, root] : roots) {
    const std::string_view p(prefix);
    if (folded.compare(0, p.size(), p) != 0) continue;
    const std::string path = text.substr(p.size());
    // Refuses a bare root such as "HKLM\", a trailing backslash and empty parts inside the path.
    // PathOf appends to this base as it stands.
    if (path.empty() || path.size() > kMaxKeyPath || !IsCleanUtf8(path) || path.back() == '\\' ||
        path.find("\\\\") != std::string::npos)
      return false;
    out.root = root;
    out.base = Wide(path);
    return !out.base.empty();
  }
  return false;
}

std::string RegistryLocationText(const RegistryLocation& location) {
  return std::string(location.root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") +
         Narrow(location.base);
}

// Creates the base key with any missing parents, or opens it if it exists. Asking for write access
// makes missing rights show up here.
LONG RegistryStore::Prepare() {
  Key k;
  return ::RegCreateKeyExW(location_.root, location_.base.c_str(), 0, nullptr, 0,
                           KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kView, nullptr, &k.h,
                           nullptr);
}

// Swaps the product key for the base: the product key alone gives the base, and the product key
// plus "\jobs" gives the base plus "\jobs". The prefix is not checked here, and a key shorter than
// the product key would make substr throw, so callers must have validated it.
std::wstring RegistryStore::PathOf(const std::string& key) const {
  // The key path starts with the product key (any case): the rest goes below the base key.
  const std::wstring rest = Wide(key.substr(kProductKey.size()));
  // A tail that failed to convert must not fall back to the base key itself; the empty result
  // makes callers answer kStatusInvalid.
  if (key.size() > kProductKey.size() && rest.empty()) return {};
  return location_.base + rest;
}

int32_t RegistryStore::Get(const std::string& key, const std::string& name, uint32_t capacity, uint32_t& type,
                           uint32_t& stored, std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::wstring path = PathOf(key), wname = Wide(name);
  if (path.empty()) return kStatusInvalid;
  Key k;
  LONG rc = ::RegOpenKeyExW(location_.root, path.c_str(), 0, KEY_QUERY_VALUE | kView, &k.h);
  if (rc != ERROR_SUCCESS) return StatusOf(rc);
  DWORD t = 0;
  std::vector<uint8_t> value;
  rc = ReadValue(k.h, wname.c_str(), t, value);
  if (rc != ERROR_SUCCESS) return StatusOf(rc);
  // Type and size are set before the capacity check, so a caller with too little room learns what
  // it needs: 300 bytes against a capacity of 100 gives kStatusMoreData, stored 300 and data
  // untouched.
  type = t;
  stored = static_cast<uint32_t>(std::min<size_t>(value.size(), UINT32_MAX));
  if (value.size() > capacity) return kStatusMoreData;
  data = std::move(value);
  return kStatusOk;
}

int32_t RegistryStore::Set(const std::string& key, const std::string& name, uint32_t type,
                           const std::vector<uint8_t>& data, bool durable) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::wstring path = PathOf(key), wname = Wide(name);
  // Checked before the key is created, so a refused write leaves no new key behind.
  if (path.empty() || data.size() > kMaxData) return kStatusInvalid;
  Key k;
  LONG rc = ::RegCreateKeyExW(location_.root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr,
                              &k.h, nullptr);
  if (rc != ERROR_SUCCESS) return StatusOf(rc);
  rc = ::RegSetValueExW(k.h, wname.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                        static_cast<DWORD>(data.size()));
  // The flush waits until the change is on disk. If it fails, the error is returned although the
  // value has already been set.
  if (rc == ERROR_SUCCESS && durable) rc = ::RegFlushKey(k.h);
  return StatusOf(rc);
}

// An empty name removes all values of the key, the unnamed one included, but leaves the key and
// its subkeys. A named value that does not exist gives kStatusNotFound.
int32_t RegistryStore::Delete(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::wstring path = PathOf(key), wname = Wide(name);
  if (path.empty()) return kStatusInvalid;
  Key k;
  LONG rc = ::RegOpenKeyExW(location_.root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | kView, &k.h);
  if (rc == ERROR_FILE_NOT_FOUND && name.empty()) return kStatusOk;  // no key, so no values either
  if (rc != ERROR_SUCCESS) return StatusOf(rc);
  if (!name.empty()) return StatusOf(::RegDeleteValueW(k.h, wname.c_str()));
  // The names are collected first because deleting during an enumeration by index would shift the
  // entries and skip some.
  std::vector<std::wstring> names;
  if (!Names(k.h, false, names)) return kStatusServerError;
  for (const std::wstring& n : names) {
    rc = ::RegDeleteValueW(k.h, n.c_str());
    // A value that someone else removed meanwhile counts as deleted. Another error ends the loop
    // with the earlier values already gone.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return StatusOf(rc);
  }
  return kStatusOk;
}

int32_t RegistryStore::List(const std::string& key, size_t budget, std::vector<ListedValue>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::wstring path = PathOf(key);
  if (path.empty()) return kStatusInvalid;
  size_t used = 0;
  // Depth first; a key whose path would pass the protocol's limit cannot be named in a
  // request either and is left out.
  struct Walker {
    size_t budget;
    // A reference, so the budget covers the whole tree and not each key separately.
    size_t& used;
    std::vector<ListedValue>& out;
    // Here sub is the registry path relative to the open parent, while key_path is the same key as
    // the protocol names it, which goes into the results.
    int32_t Walk(HKEY parent, const std::wstring& sub, const std::string& key_path) {
      if (key_path.size() > kMaxKeyPath) return kStatusOk;
      Key k;
      LONG rc =
          ::RegOpenKeyExW(parent, sub.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | kView, &k.h);
      // A missing key lists as empty, whether it was the one asked for or a subkey that vanished
      // during the walk.
      if (rc == ERROR_FILE_NOT_FOUND) return kStatusOk;
      if (rc != ERROR_SUCCESS) return StatusOf(rc);
      std::vector<std::wstring> values, subkeys;
      if (!Names(k.h, false, values) || !Names(k.h, true, subkeys)) return kStatusServerError;
      for (const std::wstring& n : values) {
        ListedValue v;
        v.key = key_path;
        v.name = Narrow(n);
        DWORD type = 0;
        if (ReadValue(k.h, n.c_str(), type, v.data) != ERROR_SUCCESS || v.name.size() > kMaxValueName ||
            v.data.size() > kMaxData)
          continue;  // gone meanwhile, or too large to travel
        v.type = type;
        const size_t cost = 16 + v.key.size() + v.name.size() + v.data.size();
        // With a budget of 100 and values costing 50 each, two fit and the third ends the listing
        // with kStatusMoreData; the first two stay in out.
        if (used + cost > budget) return kStatusMoreData;
        used += cost;
        out.push_back(std::move(v));
      }
      // A key's own values come before those of its subkeys, and the first failure below ends the
      // whole walk. One handle stays open per level.
      for (const std::wstring& s : subkeys)
        if (int32_t st = Walk(k.h, s, key_path + "\\" + Narrow(s)); st != kStatusOk) return st;
      return kStatusOk;
    }
  } walker{budget, used, out};
  return walker.Walk(location_.root, path, key);
}

}  // namespace zk::service
