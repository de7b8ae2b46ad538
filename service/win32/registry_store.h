// The Windows service's value store: the values live in the registry itself, under one base
// key that stands for the product key of the requests ("Software\Morvane\ZarkSC" and the keys
// below it). Keys are opened in the 32-bit view, where the 32-bit host reads its lists.
// Thread-safe: the calls are serialised, so that a delete of every value and the sets that
// follow it from another caller never interleave inside one call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "service/protocol.h"

namespace zk::service {

// Where the values live: a root key and the path of the base key under it.
struct RegistryLocation {
  HKEY root = HKEY_LOCAL_MACHINE;
  std::wstring base;  // e.g. L"Software\\Morvane\\ZarkSC"
};

// Parses "HKEY_LOCAL_MACHINE\path" or "HKEY_CURRENT_USER\path" (also "HKLM\", "HKCU\"); the
// path must have non-empty components. False when the text is no such location.
bool ParseRegistryLocation(const std::string& text, RegistryLocation& out);
// The text form of a location ("HKEY_LOCAL_MACHINE\...").
std::string RegistryLocationText(const RegistryLocation& location);

class RegistryStore {
 public:
  explicit RegistryStore(RegistryLocation location) : location_(std::move(location)) {}

  // Creates the base key when missing and checks that values can be written there. The
  // registry's error number (0 when writable).
  LONG Prepare();
  const RegistryLocation& location() const { return location_; }

  // The calls take key paths that KeyPathAllowed accepted. Status codes as in protocol.h.
  // Get copies at most `capacity` bytes: kStatusMoreData (type and stored length set, no
  // data) when the value is longer.
  int32_t Get(const std::string& key, const std::string& name, uint32_t capacity, uint32_t& type,
              uint32_t& stored, std::vector<uint8_t>& data);
  // Stores the value; a durable write is flushed to disk before the call returns.
  int32_t Set(const std::string& key, const std::string& name, uint32_t type,
              const std::vector<uint8_t>& data, bool durable);
  // A named delete removes one value (kStatusNotFound when absent); an empty name removes
  // every value of the key (not its subkeys) and succeeds.
  int32_t Delete(const std::string& key, const std::string& name);
  // Every value of the key and of the keys below it, in tree order (each key's values by
  // name, then its subkeys by name), stopping before `budget` bytes of entries
  // (kStatusMoreData when some were left out).
  int32_t List(const std::string& key, size_t budget, std::vector<ListedValue>& out);

 private:
  // The registry path of a request's key path, or empty when it cannot be converted.
  std::wstring PathOf(const std::string& key) const;

  std::mutex mutex_;
  RegistryLocation location_;
};

}  // namespace zk::service
