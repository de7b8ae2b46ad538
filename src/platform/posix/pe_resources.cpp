// POSIX has no resource update for Windows programs: the POSIX stub keeps its texts and icon
// in a reserved area of its own instead (selfextract/sfx_format.h).
#include "platform/pe_resources.h"

namespace zk::platform {

bool PeResourceUpdateAvailable() { return false; }

Status UpdatePeResource(std::u16string_view, uint16_t, uint16_t, uint16_t, std::span<const uint8_t>) {
  return OsError{ENOTSUP, "UpdateResource"};
}

}  // namespace zk::platform
