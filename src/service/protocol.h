// The wire protocol between the service client (src/service) and zark-service: framing,
// procedure numbers, status codes, limits and the key-path policy. Header only and free of
// OS headers, so that the client, the daemon, the tests and the fuzz harness share one copy.
//
// A message is a 4-byte little-endian payload length followed by the payload; one request
// and one reply per connection (the service also takes further requests on the same
// connection, one after another). All integers are little-endian u32. Texts travel as UTF-8:
// a u32 byte count followed by the bytes (no terminator; NUL bytes are refused).
//
//   request  = version(=1) procedure hive key name body
//     get    body = capacity
//     set    body = type data-length data
//     delete body = (nothing)        an empty name clears every value of the key
//     list   body = (nothing)        every value of the key and of the keys below it
//     hold   body = (nothing)        key and name empty; after the reply the connection
//                                    stays open and keeps the service from ending for
//                                    being idle until the client closes it
//   reply    = status body           (body only when status is 0, or for get when status is
//                                     kMoreData: type and stored length without the data)
//     get    body = type stored-length data-length data
//     list   body = count { key name type data-length data }
//     set, delete: no body
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "platform/strings.h"

namespace zk::service {

// Procedure numbers: 3, 5 and 6 as the engine calls them; 7 is this service's own listing
// call used by `zark registry list`, 8 the hold a zark command keeps while it runs.
enum Procedure : uint32_t {
  kProcGetValue = 3,
  kProcSetValue = 5,
  kProcDeleteValue = 6,
  kProcListValues = 7,
  kProcHold = 8,
};

// Status codes. 0 success; 1 is reserved for the client: every transport failure (no
// service, refused connection, short or malformed reply). The others are the registry's
// usual error numbers.
enum Status : int32_t {
  kStatusOk = 0,
  kStatusTransport = 1,
  kStatusNotFound = 2,        // no such value (or key, for a named delete)
  kStatusAccessDenied = 5,    // peer not allowed, hive or key path outside the product key
  kStatusInvalid = 87,        // malformed request, bad UTF-8, a limit exceeded
  kStatusMoreData = 234,      // the stored data is longer than the caller's capacity
  kStatusServerError = 1359,  // the value store failed (disk full, database error)
};

// The only hive the engine uses (HKEY_LOCAL_MACHINE).
inline constexpr uint32_t kHiveLocalMachine = 0x80000002u;

// Registry value types the tools know by name.
enum ValueType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

inline constexpr uint32_t kProtocolVersion = 1;

// Limits, checked by both sides. A request can never exceed kMaxRequest bytes; replies are
// bounded by kMaxReply (a listing stops adding entries before that and the server reports
// kStatusMoreData when it had to leave some out).
inline constexpr uint32_t kMaxKeyPath = 1024;     // bytes of UTF-8
inline constexpr uint32_t kMaxValueName = 512;    // bytes of UTF-8
inline constexpr uint32_t kMaxData = 256 * 1024;  // bytes of value data
inline constexpr uint32_t kMaxRequest = 4 * 6 + kMaxKeyPath + kMaxValueName + 8 + kMaxData;
inline constexpr uint32_t kMaxReply = 8 * 1024 * 1024;

// The socket is named after the endpoint.
inline constexpr std::string_view kEndpointName = "QELM";
inline constexpr std::string_view kSocketFileName = "QELM.sock";

// The product's own key: the service accepts only this key and the keys below it.
inline constexpr std::string_view kProductKey = "Software\\Morvane\\ZarkSC";

// ---- Key paths ---------------------------------------------------------------------------

// The comparison form of a key path or value name: ASCII letters folded to lower case (the
// registry compares names without regard to case).
inline std::string FoldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// True when the key path is the product key or a key below it: equal to it, or starting
// with it followed by "\" and then non-empty components none of which is "." or "..".
inline bool KeyPathAllowed(std::string_view key) {
  const std::string folded = FoldCase(key);
  const std::string prefix = FoldCase(kProductKey);
  if (folded.size() < prefix.size() || folded.compare(0, prefix.size(), prefix) != 0) return false;
  std::string_view rest = std::string_view(folded).substr(prefix.size());
  if (rest.empty()) return true;
  if (rest.front() != '\\') return false;
  rest.remove_prefix(1);
  while (true) {
    size_t cut = rest.find('\\');
    std::string_view part = rest.substr(0, cut);
    if (part.empty() || part == "." || part == "..") return false;
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

// True when the bytes are well-formed UTF-8 without NUL (no overlongs, no surrogates).
inline bool IsCleanUtf8(std::string_view s) {
  return s.find('\0') == std::string_view::npos && platform::Utf8ToUtf16(s).ok();
}

// ---- Encoding ----------------------------------------------------------------------------

// Appends little-endian fields to a message under construction.
class Writer {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Bytes(const void* data, size_t n) {
    U32(static_cast<uint32_t>(n));
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  void Text(std::string_view s) { Bytes(s.data(), s.size()); }
  size_t size() const { return bytes_.size(); }
  // The finished frame: payload length, then the payload.
  std::vector<uint8_t> Frame() const {
    std::vector<uint8_t> out;
    out.reserve(4 + bytes_.size());
    uint32_t n = static_cast<uint32_t>(bytes_.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads little-endian fields from a payload; every read is bounds-checked and a failed read
// leaves the reader failed.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool U32(uint32_t& v) {
    if (!ok_ || n_ - pos_ < 4) return ok_ = false;
    v = le::Load32(p_ + pos_);
    pos_ += 4;
    return true;
  }
  // A counted byte string of at most `limit` bytes.
  bool Bytes(std::vector<uint8_t>& out, uint32_t limit) {
    uint32_t len = 0;
    if (!U32(len)) return false;
    if (len > limit || n_ - pos_ < len) return ok_ = false;
    out.assign(p_ + pos_, p_ + pos_ + len);
    pos_ += len;
    return true;
  }
  // A counted UTF-8 text of at most `limit` bytes, refused unless clean.
  bool Text(std::string& out, uint32_t limit) {
    uint32_t len = 0;
    if (!U32(len)) return false;
    if (len > limit || n_ - pos_ < len) return ok_ = false;
    out.assign(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len;
    if (!IsCleanUtf8(out)) return ok_ = false;
    return true;
  }
  bool AtEnd() const { return ok_ && pos_ == n_; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A decoded request.
struct Request {
  uint32_t procedure = 0;
  uint32_t hive = 0;
  std::string key;            // UTF-8 key path
  std::string name;           // UTF-8 value name ("" = the key's default value, or all)
  uint32_t capacity = 0;      // get
  uint32_t type = 0;          // set
  std::vector<uint8_t> data;  // set
};

// The request payload (without the length prefix).
inline std::vector<uint8_t> EncodeRequest(const Request& r) {
  Writer w;
  w.U32(kProtocolVersion);
  w.U32(r.procedure);
  w.U32(r.hive);
  w.Text(r.key);
  w.Text(r.name);
  if (r.procedure == kProcGetValue) w.U32(r.capacity);
  if (r.procedure == kProcSetValue) {
    w.U32(r.type);
    w.Bytes(r.data.data(), r.data.size());
  }
  return w.Frame();
}

// Parses a request payload. Nothing on a malformed payload: unknown version or procedure,
// a field beyond its limit, bad UTF-8, trailing bytes, or a get capacity above kMaxData.
inline std::optional<Request> DecodeRequest(const uint8_t* payload, size_t size) {
  Reader rd(payload, size);
  Request r;
  uint32_t version = 0;
  if (!rd.U32(version) || version != kProtocolVersion) return std::nullopt;
  if (!rd.U32(r.procedure) || !rd.U32(r.hive)) return std::nullopt;
  if (!rd.Text(r.key, kMaxKeyPath) || !rd.Text(r.name, kMaxValueName)) return std::nullopt;
  switch (r.procedure) {
    case kProcGetValue:
      if (!rd.U32(r.capacity) || r.capacity > kMaxData) return std::nullopt;
      break;
    case kProcSetValue:
      if (!rd.U32(r.type) || !rd.Bytes(r.data, kMaxData)) return std::nullopt;
      break;
    case kProcDeleteValue:
    case kProcListValues:
    case kProcHold:
      break;
    default:
      return std::nullopt;
  }
  if (!rd.AtEnd()) return std::nullopt;
  return r;
}

// One value as the listing call returns it.
struct ListedValue {
  std::string key;
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// ---- Replies (the services' side) ----------------------------------------------------------

// A reply frame of only a status word.
inline std::vector<uint8_t> EncodeStatusReply(int32_t status) {
  Writer w;
  w.U32(static_cast<uint32_t>(status));
  return w.Frame();
}

// A get reply frame: the status; with kStatusOk or kStatusMoreData the type and the stored
// length; with kStatusOk the data too.
inline std::vector<uint8_t> EncodeGetReply(int32_t status, uint32_t type, uint32_t stored,
                                           const std::vector<uint8_t>& data) {
  Writer w;
  w.U32(static_cast<uint32_t>(status));
  if (status == kStatusOk || status == kStatusMoreData) {
    w.U32(type);
    w.U32(stored);
  }
  if (status == kStatusOk) w.Bytes(data.data(), data.size());
  return w.Frame();
}

// A list reply frame: the status; with kStatusOk or kStatusMoreData the entries.
inline std::vector<uint8_t> EncodeListReply(int32_t status, const std::vector<ListedValue>& values) {
  Writer w;
  w.U32(static_cast<uint32_t>(status));
  if (status == kStatusOk || status == kStatusMoreData) {
    w.U32(static_cast<uint32_t>(values.size()));
    for (const auto& v : values) {
      w.Text(v.key);
      w.Text(v.name);
      w.U32(v.type);
      w.Bytes(v.data.data(), v.data.size());
    }
  }
  return w.Frame();
}

// True when the key path is one of the job list keys (dellist, reslist, skiplist, outlist
// directly under the product key), whose writes need not reach the disk before the reply.
inline bool IsListKey(std::string_view key) {
  const std::string folded = FoldCase(key), product = FoldCase(kProductKey);
  for (const char* list : {"\\dellist", "\\reslist", "\\skiplist", "\\outlist"})
    if (folded == product + list) return true;
  return false;
}

}  // namespace zk::service
