// The service link: the calls through which the engine reads and writes machine-wide values
// kept by zark-service. Every call opens a fresh connection, sends one request, reads one
// reply and closes. Results are the status codes of service/protocol.h: 0 success, 1 for
// every transport failure (no service, refused, short or malformed reply), otherwise the
// service's answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/protocol.h"

namespace zk::service {

// Reads one value. `buffer` holds at least `capacity` bytes (capacity at most kMaxData). On
// status 0 the data is in buffer and *data_length is its length; on kStatusMoreData nothing
// is copied and *data_length is the stored length. *type (optional) gets the value's type.
int32_t ServiceGetValue(uint32_t hive, std::u16string_view key_path, std::u16string_view value_name,
                        uint8_t* buffer, uint32_t capacity, uint32_t* data_length, uint32_t* type = nullptr);

// Stores one value (replacing any value of that name) with its registry type.
int32_t ServiceSetValue(uint32_t hive, std::u16string_view key_path, std::u16string_view value_name,
                        uint32_t type, const uint8_t* data, uint32_t length);

// Deletes one value; with an empty value name deletes every value of the key (status 0 even
// when there was none).
int32_t ServiceDeleteValue(uint32_t hive, std::u16string_view key_path, std::u16string_view value_name);

// Every value of the key and of the keys below it, ordered by key and name. kStatusMoreData
// when the service had to leave entries out to keep its reply bounded (the rest are filled).
int32_t ServiceListValues(uint32_t hive, std::u16string_view key_path, std::vector<ListedValue>& out);

// The socket path the calls connect to (the setting `service-socket` or its default).
std::string ServiceEndpoint();

// Keeps the service from ending for being idle while this process runs: the hold request on
// a connection kept open until the process ends. kStatusOk when held (also when already held
// and the service is still there), kStatusTransport when no service answers, and the
// service's own status when it answered without holding (an older service, which does not end
// by itself).
int32_t HoldService();

// The process id of the service answering at the socket in use, or -1 when none answers.
int64_t ServiceProcessId();

}  // namespace zk::service
