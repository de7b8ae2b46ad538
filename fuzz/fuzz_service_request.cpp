// The service's request parser and key policy on arbitrary bytes: the payload after the
// length prefix, as the daemon hands it over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "service/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto request = zk::service::DecodeRequest(data, size);
  if (!request) return 0;
  // What decodes must encode back to the same payload, and pass the limits it was read with.
  auto frame = zk::service::EncodeRequest(*request);
  if (frame.size() != size + 4 || !std::equal(frame.begin() + 4, frame.end(), data)) std::abort();
  if (request->key.size() > zk::service::kMaxKeyPath || request->data.size() > zk::service::kMaxData)
    std::abort();
  (void)zk::service::KeyPathAllowed(request->key);
  return 0;
}
