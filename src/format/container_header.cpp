/*
 * Fills a volume header from one set of fields, clearing it first so that bytes without a field
 * are zero.
 */
#include "format/container_header.h"

#include <cstring>

namespace zk::format {

bool BuildHeader(const HeaderFields& f, HeaderBytes& h) {
  h.fill(0);
  if (f.sealed) {
    uint8_t block[16];
    // One encryption serves all three blocks, so they start out identical.
    if (!EncryptAttemptBlock(f.attempts == 0 ? kUnlimitedAttempts : f.attempts, block)) return false;
    std::memcpy(&h[kOffBlockA], block, 16);
    std::memcpy(&h[kOffBlockB], block, 16);
    std::memcpy(&h[kOffBlockC], block, 16);
  }
  h[kOffPlatform] = kPlatformCode;
  h[kOffRevision] = f.revision;
  h[kOffVersion] = f.version;
  Store32(&h[kOffLayout], static_cast<uint32_t>(f.layout));
  Store32(&h[kOffPredicted], f.predicted_extra);
  Store32(&h[kOffExtraVolumes], f.extra_volumes);
  Store32(&h[kOffMagic], kMagic);
  h[kOffFolderFlag] = f.folder_flag;
  h[kOffVolumeMark] = f.continuation ? kContinuationMark : kFirstVolumeMark;
  // Bytes become whole MiB, rounded down: 2097152000 is stored as 2000.
  Store16(&h[kOffSplitMiB], static_cast<uint16_t>(f.split_threshold >> 20));
  return true;
}

}  // namespace zk::format
