// Short forms of the client's calls for the service tests (the local-machine hive, whole
// buffers), and the UTF-16LE bytes the job lists store.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "service/protocol.h"
#include "service/service_client.h"

namespace zk::test {

// The value's data (empty unless status is kStatusOk); status and type as the call gave them.
inline std::vector<uint8_t> Get(std::u16string_view key, std::u16string_view name, int32_t& status,
                                uint32_t* type = nullptr) {
  std::vector<uint8_t> buf(service::kMaxData);
  uint32_t len = 0;
  status = service::ServiceGetValue(service::kHiveLocalMachine, key, name, buf.data(), service::kMaxData,
                                    &len, type);
  buf.resize(status == service::kStatusOk ? len : 0);
  return buf;
}

inline int32_t Set(std::u16string_view key, std::u16string_view name, uint32_t type,
                   const std::vector<uint8_t>& data) {
  return service::ServiceSetValue(service::kHiveLocalMachine, key, name, type, data.data(),
                                  static_cast<uint32_t>(data.size()));
}

inline std::vector<uint8_t> Utf16Le(std::u16string_view s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

}  // namespace zk::test
