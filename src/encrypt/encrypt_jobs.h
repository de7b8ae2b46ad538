// The list encryption jobs: one container per item of a source list, named beside the item
// (or in a destination folder), with the results handed to the host through the list store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "progress/texts.h"
#include "zark/zark.h"

namespace zk::encrypt {

// Everything one job takes. `destinations` is set for the variant with a destination list
// (an entry "*---*" keeps the item's own folder); `info` may be null.
struct EncryptJob {
  std::vector<std::u16string> sources;
  const char* password = nullptr;
  int32_t layout = 0;
  int32_t delete_mode = 0;
  int32_t attempts = 0;
  int32_t options = 0;  // bits 0-3 self-decrypting, 16-23 revision, 24-31 version
  int32_t skip = 0;     // skip containers; with destinations, bits 16-19 replace without asking
  const std::vector<std::u16string>* destinations = nullptr;
  const ZkRestoreInfo* info = nullptr;
};

// The destination entry that keeps an item's container in the item's own folder.
inline constexpr std::u16string_view kOwnFolder = u"*---*";

// Runs the job: 0 done, -1 failure, -2 disguise image unreadable, -3 nothing to encrypt or
// cancelled, -5 total size 0.
int32_t RunEncryptJob(const EncryptJob& job);

// Texts of the job's messages.
inline constexpr const auto& kMsgDeletionStopped = progress::kDeletionStoppedText;
inline constexpr const auto& kMsgSplitTooSmall = progress::kSplitTooSmallText;

}  // namespace zk::encrypt
