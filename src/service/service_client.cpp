#include "service/service_client.h"

#include <exception>

#include "platform/local_socket.h"
#include "platform/settings.h"

namespace zk::service {
namespace {

// How long one call may wait for the service, each way; the setting `service-timeout-ms`.
int CallTimeoutMs() {
  int64_t ms = platform::SettingInt("service-timeout-ms", 5000);
  return ms < 100 ? 100 : ms > 600000 ? 600000 : static_cast<int>(ms);
}

// Sends one request and reads the reply payload. False on any transport failure.
bool Exchange(const Request& request, std::vector<uint8_t>& reply) {
  platform::LocalSocket s = platform::ConnectLocal(platform::ServiceSocketPath(), CallTimeoutMs());
  if (!s.valid()) return false;
  std::vector<uint8_t> frame = EncodeRequest(request);
  if (!s.SendAll(frame.data(), frame.size())) return false;
  uint8_t len_bytes[4];
  if (!s.RecvAll(len_bytes, 4)) return false;
  uint32_t len = 0;
  Reader(len_bytes, 4).U32(len);
  if (len < 4 || len > kMaxReply) return false;
  reply.resize(len);
  return s.RecvAll(reply.data(), len);
}

bool MakeRequest(uint32_t procedure, uint32_t hive, std::u16string_view key, std::u16string_view name,
                 Request& r) {
  r.procedure = procedure;
  r.hive = hive;
  return Utf16ToUtf8(key, r.key) && Utf16ToUtf8(name, r.name) && r.key.size() <= kMaxKeyPath &&
         r.name.size() <= kMaxValueName;
}

}  // namespace

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
  out.clear();
  if (!IsCleanUtf8(in)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  for (size_t i = 0; i < in.size();) {
    uint32_t c = p[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    c = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    i += len;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return true;
}

std::string ServiceEndpoint() { return platform::ServiceSocketPath(); }

int32_t ServiceGetValue(uint32_t hive, std::u16string_view key_path, std::u16string_view value_name,
                        uint8_t* buffer, uint32_t capacity, uint32_t* data_length, uint32_t* type) try {
  Request r;
  if (!buffer || !data_length) return kStatusTransport;  // a null array, as the RPC layer reports
  if (!MakeRequest(kProcGetValue, hive, key_path, value_name, r)) return kStatusInvalid;
  if (capacity > kMaxData) capacity = kMaxData;
  r.capacity = capacity;
  std::vector<uint8_t> reply;
  if (!Exchange(r, reply)) return kStatusTransport;
  Reader rd(reply.data(), reply.size());
  uint32_t status = 0;
  rd.U32(status);
  if (status != kStatusOk && status != kStatusMoreData)
    return rd.AtEnd() ? static_cast<int32_t>(status) : kStatusTransport;
  uint32_t vtype = 0, stored = 0;
  std::vector<uint8_t> data;
  if (!rd.U32(vtype) || !rd.U32(stored)) return kStatusTransport;
  if (status == kStatusOk) {
    if (!rd.Bytes(data, capacity) || data.size() != stored) return kStatusTransport;
    std::copy(data.begin(), data.end(), buffer);
  }
  if (!rd.AtEnd()) return kStatusTransport;
  *data_length = stored;
  if (type) *type = vtype;
  return static_cast<int32_t>(status);
} catch (const std::exception&) {
  return kStatusTransport;
}

int32_t ServiceSetValue(uint32_t hive, std::u16string_view key_path, std::u16string_view value_name,
                        uint32_t type, const uint8_t* data, uint32_t length) try {
  Request r;
  if (!data && length) return kStatusTransport;
  if (!MakeRequest(kProcSetValue, hive, key_path, value_name, r) || length > kMaxData) return kStatusInvalid;
  r.type = type;
  if (length) r.data.assign(data, data + length);
  std::vector<uint8_t> reply;
  if (!Exchange(r, reply)) return kStatusTransport;
  Reader rd(reply.data(), reply.size());
  uint32_t status = 0;
  if (!rd.U32(status) || !rd.AtEnd()) return kStatusTransport;
  return static_cast<int32_t>(status);
} catch (const std::exception&) {
  return kStatusTransport;
}

int32_t ServiceDeleteValue(uint32_t hive, std::u16string_view key_path, std::u16string_view value_name) try {
  Request r;
  if (!MakeRequest(kProcDeleteValue, hive, key_path, value_name, r)) return kStatusInvalid;
  std::vector<uint8_t> reply;
  if (!Exchange(r, reply)) return kStatusTransport;
  Reader rd(reply.data(), reply.size());
  uint32_t status = 0;
  if (!rd.U32(status) || !rd.AtEnd()) return kStatusTransport;
  return static_cast<int32_t>(status);
} catch (const std::exception&) {
  return kStatusTransport;
}

int32_t ServiceListValues(uint32_t hive, std::u16string_view key_path, std::vector<ListedValue>& out) try {
  out.clear();
  Request r;
  if (!MakeRequest(kProcListValues, hive, key_path, u"", r)) return kStatusInvalid;
  std::vector<uint8_t> reply;
  if (!Exchange(r, reply)) return kStatusTransport;
  Reader rd(reply.data(), reply.size());
  uint32_t status = 0;
  rd.U32(status);
  if (status != kStatusOk && status != kStatusMoreData)
    return rd.AtEnd() ? static_cast<int32_t>(status) : kStatusTransport;
  uint32_t count = 0;
  if (!rd.U32(count)) return kStatusTransport;
  for (uint32_t i = 0; i < count; ++i) {
    ListedValue v;
    if (!rd.Text(v.key, kMaxKeyPath) || !rd.Text(v.name, kMaxValueName) || !rd.U32(v.type) ||
        !rd.Bytes(v.data, kMaxData))
      return kStatusTransport;
    out.push_back(std::move(v));
  }
  if (!rd.AtEnd()) return kStatusTransport;
  return static_cast<int32_t>(status);
} catch (const std::exception&) {
  return kStatusTransport;
}

}  // namespace zk::service
