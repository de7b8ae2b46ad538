// The service exports: the engine's service link offered to hosts (the CLI's `zark registry`
// and `zark service`).
#include <cstring>
#include <exception>
#include <string>

#include "platform/byte_order.h"
#include "platform/global_memory.h"
#include "platform/local_socket.h"
#include "platform/settings.h"
#include "service/service_client.h"
#include "zark/zark.h"

namespace {

// Gives C hosts the service client's values, process id, endpoint and settings. The value calls
// return the client's status numbers unchanged, while the text calls return a length or -1. A
// listing is packed into one global memory block, which then belongs to the host. View lets a null
// text pass as an empty one, so a null that must be refused is tested before it.
std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Copies all or nothing and returns the length without the NUL. Five characters need a capacity of
// 6; with 5 the result is -1 and out stays untouched. Negative capacity is tested first because
// the cast would make it huge.
int32_t CopyOut(const std::string& value, char* out, int32_t capacity) {
  if (!out || capacity < 0 || value.size() + 1 > static_cast<size_t>(capacity)) return -1;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return static_cast<int32_t>(value.size());
}

// Moves the caller's own pointer on. Neither this nor PutBytes checks for room, so the block must
// be sized beforehand.
void PutU32(uint8_t*& p, uint32_t v) {
  zk::le::Store32(p, v);
  p += 4;
}

// Writes a 4-byte length, then the bytes; an empty field is just a zero length.
void PutBytes(uint8_t*& p, const void* data, size_t n) {
  PutU32(p, static_cast<uint32_t>(n));
  if (n) std::memcpy(p, data, n);
  p += n;
}

}  // namespace

extern "C" {

ZK_API int32_t ZK_CALL ZkServiceGetValue(uint32_t hive, const char16_t* key_path, const char16_t* value_name,
                                         uint8_t* buffer, uint32_t capacity, uint32_t* data_length,
                                         uint32_t* type) {
  // View would turn a null key path into an empty one. A null value name is let through that way.
  if (!key_path) return zk::service::kStatusInvalid;
  return zk::service::ServiceGetValue(hive, View(key_path), View(value_name), buffer, capacity, data_length,
                                      type);
}

ZK_API int32_t ZK_CALL ZkServiceSetValue(uint32_t hive, const char16_t* key_path, const char16_t* value_name,
                                         uint32_t type, const uint8_t* data, uint32_t length) {
  if (!key_path) return zk::service::kStatusInvalid;
  return zk::service::ServiceSetValue(hive, View(key_path), View(value_name), type, data, length);
}

ZK_API int32_t ZK_CALL ZkServiceDeleteValue(uint32_t hive, const char16_t* key_path,
                                            const char16_t* value_name) {
  if (!key_path) return zk::service::kStatusInvalid;
  return zk::service::ServiceDeleteValue(hive, View(key_path), View(value_name));
}

ZK_API int32_t ZK_CALL ZkServiceListValues(uint32_t hive, const char16_t* key_path, ZkGlobal* out) try {
  // Clearing *out before any work means that every later failure leaves the host a null block.
  if (!out) return zk::service::kStatusInvalid;
  *out = nullptr;
  if (!key_path) return zk::service::kStatusInvalid;
  std::vector<zk::service::ListedValue> values;
  int32_t st = zk::service::ServiceListValues(hive, View(key_path), values);
  // A more-data status also yields a block and is returned with it, so the host has a block to
  // free in both cases.
  if (st != zk::service::kStatusOk && st != zk::service::kStatusMoreData) return st;
  size_t size = 4;
  // The 16 covers three lengths and the type. Key 3, name 4 and data 10 make 33 bytes, or 37 with
  // the leading count. This sum must match the writes below.
  for (const auto& v : values) size += 16 + v.key.size() + v.name.size() + v.data.size();
  ZkGlobal block = zk::platform::GlobalAlloc(size);
  if (!block) return zk::service::kStatusServerError;
  auto* p = static_cast<uint8_t*>(zk::platform::GlobalLock(block));
  PutU32(p, static_cast<uint32_t>(values.size()));
  for (const auto& v : values) {
    PutBytes(p, v.key.data(), v.key.size());
    PutBytes(p, v.name.data(), v.name.size());
    PutU32(p, v.type);
    PutBytes(p, v.data.data(), v.data.size());
  }
  zk::platform::GlobalUnlock(block);
  *out = block;
  return st;
} catch (const std::exception&) {
  return zk::service::kStatusTransport;
}

ZK_API int32_t ZK_CALL ZkServiceHold(void) { return zk::service::HoldService(); }

ZK_API int64_t ZK_CALL ZkServiceProcessId(void) try {
  return zk::service::ServiceProcessId();
} catch (const std::exception&) {
  return -1;
}

ZK_API int32_t ZK_CALL ZkServiceEndpoint(char* out, int32_t capacity) try {
  return CopyOut(zk::service::ServiceEndpoint(), out, capacity);
} catch (const std::exception&) {
  return -1;
}

ZK_API int32_t ZK_CALL ZkServiceSetting(const char* name, char* out, int32_t capacity) try {
  // The prefix test keeps settings of other groups out of the host's reach.
  if (!name || std::strncmp(name, "service-", 8) != 0) return -1;
  if (!std::strcmp(name, "service-socket")) return CopyOut(zk::service::ServiceEndpoint(), out, capacity);
  if (!std::strcmp(name, "service-database"))
    return CopyOut(zk::platform::ServiceDatabasePath(), out, capacity);
  return CopyOut(zk::platform::SettingString(name, ""), out, capacity);
} catch (const std::exception&) {
  return -1;
}

}  // extern "C"
