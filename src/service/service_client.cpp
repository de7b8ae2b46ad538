/*
 * Turns registry-style calls into requests to the local service and its replies into status codes.
 * A value call builds a Request with MakeRequest, passes it through Exchange on a connection of
 * its own, then decodes the reply with a Reader that must end exactly at the last byte.
 * HoldService differs: it keeps its connection open in a static socket. Exceptions derived from
 * std::exception in the calls that return a status become kStatusTransport.
 */
#include "service/service_client.h"

#include <exception>

#include "platform/local_socket.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace zk::service {
namespace {

// How long one call may wait for the service, each way; the setting `service-timeout-ms`.
int CallTimeoutMs() {
  int64_t ms = platform::SettingInt("service-timeout-ms", 5000);
  // The range is applied while the value is still 64 bits wide, so the cast cannot overflow: 50
  // becomes 100 and 700000 becomes 600000.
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
  // Four bytes is the smallest reply, a lone status word, which lets the get and list calls read
  // the status without checking that read. The upper bound is tested before the resize, so a wrong
  // length cannot ask for a huge buffer.
  if (len < 4 || len > kMaxReply) return false;
  reply.resize(len);
  return s.RecvAll(reply.data(), len);
}

// Fills the fields common to all procedures. False means the text did not convert or is too long,
// which callers report as kStatusInvalid without contacting the service.
bool MakeRequest(uint32_t procedure, uint32_t hive, std::u16string_view key, std::u16string_view name,
                 Request& r) {
  r.procedure = procedure;
  r.hive = hive;
  auto key8 = platform::Utf16ToUtf8(key);
  auto name8 = platform::Utf16ToUtf8(name);
  if (!key8 || !name8) return false;
  r.key = std::move(*key8);
  r.name = std::move(*name8);
  // The limits count UTF-8 bytes, not characters: 400 characters of three bytes each make 1200,
  // over the 1024 allowed for a key.
  return r.key.size() <= kMaxKeyPath && r.name.size() <= kMaxValueName;
}

}  // namespace

std::string ServiceEndpoint() { return platform::ServiceSocketPath(); }

int32_t HoldService() try {
  static platform::LocalSocket held;
  // Repeated calls cost no new connection while the held one is alive; once the peer is gone, the
  // code below connects again.
  if (held.PeerStillThere()) return kStatusOk;
  platform::LocalSocket s = platform::ConnectLocal(platform::ServiceSocketPath(), CallTimeoutMs());
  if (!s.valid()) return kStatusTransport;
  Request r;
  if (!MakeRequest(kProcHold, kHiveLocalMachine, u"", u"", r)) return kStatusInvalid;
  const std::vector<uint8_t> frame = EncodeRequest(r);
  uint8_t reply[8];
  if (!s.SendAll(frame.data(), frame.size()) || !s.RecvAll(reply, sizeof reply)) return kStatusTransport;
  uint32_t status = 0;
  // The first four bytes are the frame's length prefix, so the status begins at offset 4.
  Reader(reply + 4, 4).U32(status);
  // Moving the socket into the static keeps it open after this function returns. On any other
  // status it stays local and is dropped.
  if (status == kStatusOk) held = std::move(s);
  return static_cast<int32_t>(status);
} catch (const std::exception&) {
  return kStatusTransport;
}

int64_t ServiceProcessId() {
  platform::LocalSocket s = platform::ConnectLocal(platform::ServiceSocketPath(), CallTimeoutMs());
  return s.valid() ? s.PeerProcessId() : -1;
}

int32_t ServiceGetValue(uint32_t hive, std::u16string_view key_path, std::u16string_view value_name,
                        uint8_t* buffer, uint32_t capacity, uint32_t* data_length, uint32_t* type) try {
  Request r;
  if (!buffer || !data_length) return kStatusTransport;  // a null array, as the RPC layer reports
  if (!MakeRequest(kProcGetValue, hive, key_path, value_name, r)) return kStatusInvalid;
  // DecodeRequest refuses a get whose capacity exceeds kMaxData, so a larger caller buffer is
  // declared at that limit.
  if (capacity > kMaxData) capacity = kMaxData;
  r.capacity = capacity;
  std::vector<uint8_t> reply;
  if (!Exchange(r, reply)) return kStatusTransport;
  Reader rd(reply.data(), reply.size());
  uint32_t status = 0;
  rd.U32(status);
  // These statuses carry no body, so extra bytes after the status mark a malformed reply.
  if (status != kStatusOk && status != kStatusMoreData)
    return rd.AtEnd() ? static_cast<int32_t>(status) : kStatusTransport;
  uint32_t vtype = 0, stored = 0;
  std::vector<uint8_t> data;
  if (!rd.U32(vtype) || !rd.U32(stored)) return kStatusTransport;
  if (status == kStatusOk) {
    // Using the capacity as the limit keeps the copy below within the caller's buffer.
    if (!rd.Bytes(data, capacity) || data.size() != stored) return kStatusTransport;
    std::copy(data.begin(), data.end(), buffer);
  }
  // The lengths are handed out only after the whole reply has parsed. With 300 bytes stored and a
  // capacity of 100, the result is kStatusMoreData, *data_length is 300 and the buffer is
  // untouched.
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
  // Null data is accepted when the length is zero, which stores an empty value.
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

// An empty value_name is passed on as it is and clears every value of the key, so callers must not
// pass one by accident.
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
  // kStatusMoreData continues below: the listing was cut short, and out receives the entries that
  // did fit.
  if (status != kStatusOk && status != kStatusMoreData)
    return rd.AtEnd() ? static_cast<int32_t>(status) : kStatusTransport;
  uint32_t count = 0;
  if (!rd.U32(count)) return kStatusTransport;
  // The count only bounds the loop and reserves no memory; one larger than the entries present
  // ends at the first failed read. Entries decoded before that remain in out, so callers must
  // check the status.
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
