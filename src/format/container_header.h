// Building the 72-byte header of a volume that the writer makes: every byte of it from the
// fields of one set, so that the first header, the continuation headers and the final
// rewrite of the first one come from one place.
#pragma once

#include <cstdint>

#include "format/container_format.h"

namespace zk::format {

// What a set's headers say. The attempt blocks are left zero while `sealed` is false, so
// that a first volume still being written never opens as a container.
struct HeaderFields {
  int32_t attempts = 0;  // the job's attempt value; 0 is stored as kUnlimitedAttempts
  uint8_t revision = 0;
  uint8_t version = kVersionUtf16;
  int32_t layout = 0;
  uint32_t predicted_extra = 0;  // bytes 56-59 in every volume
  uint32_t extra_volumes = 0;    // bytes 60-63: the prediction while writing, then the count made
  uint8_t folder_flag = 0;
  bool continuation = false;     // 0xC9 instead of 0xC8 in byte 69
  uint64_t split_threshold = 0;  // bytes 70-71 hold it in MiB
  bool sealed = true;
};

// Fills out with the header of these fields. False only when the attempt block cannot be
// encrypted (the header key cannot be made).
bool BuildHeader(const HeaderFields& fields, HeaderBytes& out);

}  // namespace zk::format
